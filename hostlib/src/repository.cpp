#include "dwosrv/repository.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "dwosrv/debuglog.h"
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
constexpr auto kEmptyAnswerWait = std::chrono::milliseconds(200);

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

int download(dwosrv::KvarChannel *holder, const char *fileName, const char *outputPath)
{
    YULN::CMD::GetOEM command(holder);
    int fd = -1;
    uint32_t received = 0;
    int emptyAnswers = 0;
    bool failed = false;
    for (;;) {
        request(command, received, fileName);
        if (!command.Execute()) {
            command.LogFailure("Qmx::GetFileFromRepo");
            failed = true;
            break;
        }
        const int64_t length = chunkLength(command);
        if (length < 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Chunk longer than its answer at %lu\n",
                         static_cast<unsigned long>(received));
            failed = true;
            break;
        }
        if (fd < 0) {
            fd = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Can't create %s (%d)\n",
                             outputPath, errno);
                failed = true;
                break;
            }
        }
        if (!writeAll(fd, command.Response() + kChunkAt, uint32_t(length))) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Can't write %s (%d)\n", outputPath,
                         errno);
            failed = true;
            break;
        }
        received += uint32_t(length);
        if (received == 0 && ++emptyAnswers < kEmptyAnswers) {
            std::this_thread::sleep_for(kEmptyAnswerWait);
            continue;
        }
        if (length != kChunkSize)
            break;
    }
    if (failed) {
        // Lets the processor drop its half-done transfer.
        request(command, 0, "");
        if (!command.Execute())
            DWOSRV_DEBUG(DEBUGLOG_ERROR,
                         "Qmx::GetFileFromRepo: Reseting the file transfer request failed\n");
    }
    if (fd >= 0 && ::close(fd) != 0 && !failed) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::GetFileFromRepo: Can't close %s (%d)\n", outputPath, errno);
        failed = true;
    }
    return failed ? 1 : 0;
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
