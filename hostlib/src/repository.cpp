#include "dwosrv/repository.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "dwosrv/debuglog.h"
#include "dwosrv/kvarclock.h"
#include "dwosrv/string.h"
#include "dwosrv/yulncommand.h"
#include "ownchannel.h"

namespace Qmx {

namespace {

constexpr uint32_t kSubCommandAt = 8;
constexpr uint32_t kSubCommandRepository = 7;
constexpr uint32_t kOffsetAt = 16;
constexpr uint32_t kNameAt = 24;
constexpr uint32_t kNameSize = 128;
constexpr uint32_t kChunkLengthAt = 24;
constexpr uint32_t kChunkAt = 40;
constexpr uint32_t kChunkSize = 2048;
// An empty file answers every request with no bytes; after this many such
// answers the file is taken as empty instead of being asked for without end.
constexpr int kEmptyAnswers = 5;
constexpr uint32_t kEmptyAnswerWaitMs = 200;
constexpr uint64_t kMaxFileSize = Qmx::kMaxRepositoryFile;

void request(YULN::CMD::GetOEM &command, uint32_t offset, const char *fileName)
{
    command.ClearPayload();
    command.PutRequest32(kSubCommandAt, kSubCommandRepository);
    command.PutRequest32(kOffsetAt, offset);
    command.PutRequestText(kNameAt, kNameSize, fileName);
}

bool writeAll(int fd, const uint8_t *bytes, uint32_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= uint32_t(written);
    }
    return true;
}

// The bytes of one answer, or -1 when it announces more than it carries.
int64_t chunkLength(const YULN::CMD::GetOEM &command)
{
    const uint32_t announced = command.GetResponse32(kChunkLengthAt);
    const uint32_t length = command.ResponseLength();
    const uint32_t room = length > kChunkAt ? length - kChunkAt : 0;
    if (announced <= room)
        return announced;
    // A full answer holds one whole chunk, whatever it claims beyond that.
    if (room == kChunkSize)
        return kChunkSize;
    return -1;
}

// The download goes to a new private file beside the target, so the target
// name only ever holds a whole file, and nothing planted there is written
// through.
class PartFile
{
public:
    explicit PartFile(const char *target) : m_target(target) {}
    ~PartFile() { Discard(); }

    bool IsOpen() const { return m_fd >= 0; }

    bool Create()
    {
        m_path = dwosrv::String::FromFormat("%s.XXXXXX", m_target);
        m_fd = ::mkostemp(m_path.MutableData(), O_CLOEXEC);
        if (m_fd < 0)
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Can't create %s (%d)\n", m_path.CStr(), errno);
        return m_fd >= 0;
    }

    bool Append(const uint8_t *bytes, uint32_t count)
    {
        if (writeAll(m_fd, bytes, count))
            return true;
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Can't write %s (%d)\n", m_path.CStr(), errno);
        return false;
    }

    // Flushed, closed and renamed to the target.
    bool Keep()
    {
        const bool closed = ::fsync(m_fd) == 0 && ::close(m_fd) == 0;
        m_fd = -1;
        if (!closed || ::rename(m_path.CStr(), m_target) != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Can't complete %s (%d)\n", m_target, errno);
            ::unlink(m_path.CStr());
            return false;
        }
        m_path.Clear();
        return true;
    }

    void Discard()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (!m_path.IsEmpty()) {
            ::unlink(m_path.CStr());
            m_path.Clear();
        }
    }

private:
    const char *m_target;
    dwosrv::String m_path;
    int m_fd = -1;
};

// One chunk after another into the part file; false on any failure.
bool receive(YULN::CMD::GetOEM &command, const char *fileName, PartFile &file)
{
    uint64_t received = 0;
    int emptyAnswers = 0;
    for (;;) {
        request(command, uint32_t(received), fileName);
        if (!command.Execute()) {
            command.LogFailure("Qmx::GetFileFromRepo");
            return false;
        }
        const int64_t length = chunkLength(command);
        if (length < 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Chunk longer than its answer at %llu\n",
                         static_cast<unsigned long long>(received));
            return false;
        }
        // A processor that sends full chunks without end must not fill the disk
        // or run the 32-bit offset round.
        if (received + uint64_t(length) > kMaxFileSize) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: File larger than %llu bytes\n",
                         static_cast<unsigned long long>(kMaxFileSize));
            return false;
        }
        if (!file.IsOpen() && !file.Create())
            return false;
        if (!file.Append(command.Response() + kChunkAt, uint32_t(length)))
            return false;
        received += uint64_t(length);
        if (received == 0 && ++emptyAnswers < kEmptyAnswers) {
            dwosrv::GetKvarClock().SleepMs(kEmptyAnswerWaitMs);
            continue;
        }
        if (length != kChunkSize)
            return true;
    }
}

int download(dwosrv::KvarChannel *holder, const char *fileName, const char *outputPath)
{
    YULN::CMD::GetOEM command(holder);
    PartFile file(outputPath);
    if (receive(command, fileName, file))
        return file.Keep() ? 0 : 1;
    file.Discard();
    // Lets the processor drop its half-done transfer.
    request(command, 0, "");
    if (!command.Execute())
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Reseting the file transfer request failed\n");
    return 1;
}

} // namespace

int GetFileFromRepo(dwosrv::KvarChannel *holder, const char *fileName, const char *outputPath)
{
    if (!outputPath || !*outputPath)
        return 1;
    return WithChannel(holder, [&](dwosrv::KvarChannel *channel) {
        return download(channel, fileName ? fileName : "", outputPath);
    });
}

} // namespace Qmx
