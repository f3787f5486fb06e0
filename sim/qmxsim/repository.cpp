/*
 * Answers the host's requests for pieces of repository files and for the pass string, and lets a
 * control command inject faults into the transfer. All settings and counters sit in one Repository
 * behind one mutex, which each entry point takes for itself. A file request passes the injected
 * faults first and reaches the disk last. No transfer state is kept between requests: each names
 * its file and offset, and the file is opened afresh.
 */
#include "repository.h"

#include "blobstore.h"
#include "ctl.h"
#include "processor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qmxsim {

namespace {

constexpr size_t kRepoChunk = 2048;
constexpr size_t kRepoAnswer = 2088;
constexpr size_t kPassAnswer = 189;
constexpr size_t kPassTextAt = 66;

struct Repository
{
    std::mutex mutex;
    // Tells a directory deliberately set to "" (serve nothing) from one not set yet, for which the
    // default applies.
    bool directorySet = false;
    std::string directory; // default: "repo" in the state directory
    std::string passString = "QMXSIM-PASS";
    long failAfter = -1; // chunk answers before an injected failure; -1 none
    long silent = 0;     // requests left unanswered
    long requests = 0;
    long resets = 0;
    bool endless = false; // every request gets a full chunk, whatever the file
};

Repository &repository()
{
    static Repository instance;
    return instance;
}

// Only plain names inside the directory.
bool nameOk(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

bool setRepositoryDirectory(const std::string &directory, std::string *error)
{
    Repository &r = repository();
    std::lock_guard<std::mutex> lock(r.mutex);
    // An existing directory is fine; missing parents are not created. On failure the earlier
    // setting stays in force.
    if (!directory.empty() && ::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        if (error)
            *error = "can't create " + directory + ": " + std::strerror(errno);
        return false;
    }
    r.directory = directory;
    r.directorySet = true;
    return true;
}

std::string repositoryDirectory()
{
    Repository &r = repository();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.directorySet && !stateDirectory().empty())
        return stateDirectory() + "/repo";
    return r.directory;
}

// The request holds its sub-command at byte 8, the offset at 16 and the name in the 128 bytes from
// 24, hence the minimum of 152. A file answer carries its byte count at 24 and the data from 40.
Bytes answerGetOem(const Bytes &request)
{
    Repository &r = repository();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.requests;
    if (r.silent > 0) {
        --r.silent;
        return {};
    }
    if (request.size() < 152 || get32(request, 8) != 7)
        return answerFor(request, 40, 6);
    const char *field = reinterpret_cast<const char *>(request.data() + 24);
    // A name that fills all 128 bytes has no terminator, so the length is capped.
    const std::string name(field, strnlen(field, 128));
    const uint32_t offset = get32(request, 16);
    if (name.empty()) {
        // The host's way to drop a transfer it gave up.
        ++r.resets;
        return answerFor(request, 40, 0);
    }
    // With failAfter at 2, two requests go through (2, 1, 0), the third gets status 5, and -1
    // disarms the fault. Requests with an empty name return earlier and do not count.
    if (r.failAfter == 0) {
        r.failAfter = -1;
        return answerFor(request, 40, 5);
    }
    if (r.failAfter > 0)
        --r.failAfter;
    // Decided before the name is checked, so even a file that does not exist yields full chunks.
    if (r.endless) {
        Bytes answer = answerFor(request, kRepoAnswer, 0);
        std::memset(answer.data() + 40, 0xA5, kRepoChunk);
        put32(answer, 24, uint32_t(kRepoChunk));
        return answer;
    }
    // repositoryDirectory() would give the same answer but takes the mutex already held here, and
    // std::mutex is not recursive.
    if (!r.directorySet && !stateDirectory().empty())
        r.directory = stateDirectory() + "/repo";
    if (r.directory.empty() || !nameOk(name))
        return answerFor(request, 40, 2);
    const int fd = ::open((r.directory + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return answerFor(request, 40, 2);
    struct stat st {};
    // An offset equal to the size is accepted and gives an empty chunk: a file of 5000 bytes
    // answers 2048, 2048, 904 and then 0 bytes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || off_t(offset) > st.st_size) {
        ::close(fd);
        return answerFor(request, 40, 3);
    }
    const size_t count = std::min<size_t>(kRepoChunk, size_t(st.st_size - off_t(offset)));
    Bytes answer = answerFor(request, 40 + count, 0);
    const ssize_t got = count ? ::pread(fd, answer.data() + 40, count, off_t(offset)) : 0;
    ::close(fd);
    // A file that shrank between fstat and pread reads short and is refused, so the count in the
    // answer always matches its data.
    if (got != ssize_t(count))
        return answerFor(request, 40, 3);
    put32(answer, 24, uint32_t(count));
    static_assert(40 + kRepoChunk == kRepoAnswer, "an answer holds one whole chunk");
    return answer;
}

Bytes answerLegacyFlash(const Bytes &request)
{
    Repository &r = repository();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (request.size() < 12 || get32(request, 8) != 4)
        return answerFor(request, 12, 6);
    Bytes answer = answerFor(request, kPassAnswer, 0);
    // At most 189 - 66 - 1 = 122 bytes are copied; longer text is cut and the answer's last byte
    // stays untouched.
    const size_t length = std::min(r.passString.size(), kPassAnswer - kPassTextAt - 1);
    std::memcpy(answer.data() + kPassTextAt, r.passString.data(), length);
    return answer;
}

QMXSIM_CTL(repo, "repo",
           "dir PATH | failafter N | silent N | endless on|off | stats | passstring TEXT  - the component repository")
{
    Repository &r = repository();
    const std::string what = args.size() > 1 ? args[1] : "";
    if (what == "dir" && args.size() == 3) {
        std::string error;
        // Handled before the lock below, because setRepositoryDirectory takes the same mutex.
        return setRepositoryDirectory(args[2], &error) ? CtlReply::ok() : CtlReply::fail(error);
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    if (what == "failafter" && args.size() == 3)
        return ctlNumber(args[2], -1, 1000000, &r.failAfter) ? CtlReply::ok() : CtlReply::fail("bad count");
    if (what == "silent" && args.size() == 3)
        return ctlNumber(args[2], 0, 1000000, &r.silent) ? CtlReply::ok() : CtlReply::fail("bad count");
    if (what == "endless" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        r.endless = args[2] == "on";
        return CtlReply::ok();
    }
    if (what == "stats" && args.size() == 2)
        return CtlReply::ok("requests " + std::to_string(r.requests) + "\nresets " +
                            std::to_string(r.resets) + "\n");
    if (what == "passstring" && args.size() == 3) {
        r.passString = args[2];
        return CtlReply::ok();
    }
    return CtlReply::fail("usage: repo dir PATH | failafter N | silent N | endless on|off | stats | passstring TEXT");
}

} // namespace qmxsim

namespace qmxsim {

QMXSIM_SERVICE(getOem, 0, kCommandGetOem)
{
    // An empty result is what a request silenced by "silent N" gets; it becomes nullopt instead of
    // a zero-length packet.
    Bytes answer = answerGetOem(request.packet);
    if (answer.empty())
        return std::nullopt;
    return answer;
}

QMXSIM_SERVICE(legacyFlash, 0, kCommandLegacyFlash)
{
    return answerLegacyFlash(request.packet);
}

} // namespace qmxsim
