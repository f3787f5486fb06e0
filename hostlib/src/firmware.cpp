/*
 * Asks for firmware facts over a KvarChannel and decodes the answers into numbers and text. The
 * version and security calls share queryStatus, which makes one GetStatus exchange and fills a
 * Status; the pass string uses its own LegacyFlash command. A failed exchange is logged and gives
 * false, zero or an empty string. The first generation learned is kept for the whole process,
 * whichever channel it came from.
 */
#include "dwosrv/firmware.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dwosrv/debuglog.h"
#include "dwosrv/yulncommand.h"
#include "ownchannel.h"

namespace Qmx {

namespace {

// Byte offsets into the GetStatus answer, apart from kPassTextAt, which applies to the LegacyFlash
// answer.
constexpr uint32_t kMinorAt = 16;
constexpr uint32_t kMajorAt = 17;
constexpr uint32_t kBuildWordAt = 18;
constexpr uint32_t kTypeAt = 68;
constexpr uint32_t kGenerationAt = 71;
constexpr uint32_t kSecurityStateAt = 72;
constexpr uint32_t kPassTextAt = 66;

// Zero means not yet known; generationOf does not return zero, so it cannot be mistaken for a
// result.
std::atomic<int> g_generation{0};

struct Status
{
    int generation;
    int major;
    int minor;
    uint32_t buildWord;
    int securityState;
};

// Types up to 5 decide the generation alone. Above that the answer's own byte is used, or 3 if it
// is zero: type 5 gives 3, and type 6 with byte 5 gives 5.
int generationOf(uint8_t type, uint8_t generationByte)
{
    if (type <= 3)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    return generationByte ? generationByte : 3;
}

// One GetStatus exchange; false (logged under operation) when it fails or the
// answer is too short to hold the fields read here.
bool queryStatus(dwosrv::KvarChannel *holder, const char *operation, Status &status)
{
    YULN::CMD::GetStatus command(holder);
    if (!command.Execute()) {
        command.LogFailure(operation);
        return false;
    }
    // kSecurityStateAt is the highest offset read here, so an answer of at least 73 bytes covers
    // the other fields too.
    if (command.ResponseLength() <= kSecurityStateAt) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Status response too short (%lu bytes)\n", operation,
                     static_cast<unsigned long>(command.ResponseLength()));
        return false;
    }
    status.generation = generationOf(command.GetResponse8(kTypeAt), command.GetResponse8(kGenerationAt));
    status.major = command.GetResponse8(kMajorAt);
    status.minor = command.GetResponse8(kMinorAt);
    status.buildWord = command.GetResponse32(kBuildWordAt);
    // Below generation 5 the state byte is not consulted and 3 is reported.
    status.securityState = status.generation < 5 ? 3 : command.GetResponse8(kSecurityStateAt);
    int expected = 0;
    // Stores only while the cache is still zero, so when threads race the first result stays.
    g_generation.compare_exchange_strong(expected, status.generation);
    return true;
}

// The packed date of the build word's upper half: bits 1-5 day, 6-9 month,
// 10-15 year since 1990.
void unpackDate(uint32_t buildWord, FirmwareVersion &version)
{
    // For example, an upper half of 0x799E gives day 15, month 6 and year 30 + 1990 = 2020. A zero
    // date leaves the version's fields as they were.
    const uint32_t date = buildWord >> 16;
    if (date == 0)
        return;
    version.day = int((date >> 1) & 0x1F);
    version.month = int((date >> 6) & 0x0F);
    version.year = int(date >> 10) + 1990;
}

} // namespace

// Each output pointer may be null when that value is not wanted. On failure none is written.
bool GetFirmwareVersion(dwosrv::KvarChannel *holder, int *major, int *minor, int *generation,
                        uint32_t *buildWord)
{
    return WithChannel(holder, [&](dwosrv::KvarChannel *channel) {
        Status status;
        if (!queryStatus(channel, "Qmx::GetFirmwareVersion", status))
            return false;
        if (major)
            *major = status.major;
        if (minor)
            *minor = status.minor;
        if (generation)
            *generation = status.generation;
        if (buildWord)
            *buildWord = status.buildWord;
        return true;
    });
}

bool GetFirmwareVersion(dwosrv::KvarChannel *holder, FirmwareVersion &version)
{
    uint32_t buildWord = 0;
    // Filled separately and copied at the end, so the caller's version is unchanged when the
    // exchange fails.
    FirmwareVersion found;
    if (!GetFirmwareVersion(holder, &found.major, &found.minor, &found.generation, &buildWord))
        return false;
    unpackDate(buildWord, found);
    version = found;
    return true;
}

// Packs the version so that later ones compare greater: generation 5, version 1.38 gives
// 0x05012600. The low byte is zero, and a result of 0 means failure.
uint32_t GetFirmwareVersion(dwosrv::KvarChannel *holder)
{
    int major = 0, minor = 0, generation = 0;
    if (!GetFirmwareVersion(holder, &major, &minor, &generation, nullptr))
        return 0;
    return uint32_t(generation) << 24 | uint32_t(major) << 16 | uint32_t(minor) << 8;
}

// Makes an exchange only until one has succeeded. Failures are not cached, so the next call asks
// again.
int GetGeneration(dwosrv::KvarChannel *holder)
{
    const int cached = g_generation.load();
    if (cached != 0)
        return cached;
    int generation = 0;
    return GetFirmwareVersion(holder, nullptr, nullptr, &generation, nullptr) ? generation : 0;
}

int GetSecurityState(dwosrv::KvarChannel *holder)
{
    return WithChannel(holder, [](dwosrv::KvarChannel *channel) {
        Status status;
        return queryStatus(channel, "Qmx::GetSecurityState", status) ? status.securityState : 0;
    });
}

dwosrv::String GetFirmwareVersionString(dwosrv::KvarChannel *holder)
{
    return WithChannel(holder, [](dwosrv::KvarChannel *channel) {
        dwosrv::String text;
        Status status;
        if (!queryStatus(channel, "Qmx::GetFirmwareVersionString", status))
            return text;
        // The minor number is padded to two digits, as in "Qmx 5 version 1.38"; a known date adds
        // " (06/15/2020)".
        text.Format("Qmx %d version %d.%02d", status.generation, status.major, status.minor);
        // A build word with a build number but no date must not print a
        // date of 00/00/1990.
        FirmwareVersion version;
        unpackDate(status.buildWord, version);
        if (version.year != 0)
            text.AppendFormat(" (%02d/%02d/%04d)", version.month, version.day, version.year);
        return text;
    });
}

dwosrv::String GetPassString(dwosrv::KvarChannel *holder)
{
    return WithChannel(holder, [](dwosrv::KvarChannel *channel) {
        dwosrv::String text;
        YULN::CMD::LegacyFlash command(channel);
        command.ClearPayload();
        command.PutRequest32(8, 4);
        if (!command.Execute()) {
            command.LogFailure("Qmx::GetPassString");
            return text;
        }
        // The reported length is capped at the response capacity so the text scan stays inside the
        // buffer.
        const uint32_t end = std::min<uint32_t>(command.ResponseLength(),
                                                YULN::CMD::LegacyFlash::kResponseCapacity);
        if (end > kPassTextAt) {
            const char *start = reinterpret_cast<const char *>(command.Response() + kPassTextAt);
            // The text may fill the answer without a closing zero, so strnlen stops at the end of
            // the data.
            text.Assign(start, uint32_t(strnlen(start, end - kPassTextAt)));
        }
        return text;
    });
}

} // namespace Qmx
