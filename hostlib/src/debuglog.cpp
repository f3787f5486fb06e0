/*
 * Appends debug text with UTC timestamps to one process-wide log file. DebugLogEnable stores the
 * caller's settings, then initFromEnvironment lets variables named from the prefix override them,
 * once until the next reset. The file is opened only when the first line is printed, and a failed
 * open drops later lines until logging is enabled again. Levels are not checked while printing:
 * callers ask DebugLogIsEnabled first. Hex dumps are formatted into lines and take the same print
 * path.
 */
#include "dwosrv/debuglog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultPrefix = "FYX";
constexpr const char *kDefaultPath = "/tmp/server.debug.log";
constexpr const char *kDefaultTitle = "Debug Log";
// prefix + "DEBUGLEVEL" must fit a 63-character variable name.
constexpr size_t kMaxPrefix = 63 - 10;
constexpr size_t kPathSize = 4096;
constexpr size_t kTitleSize = 256;
constexpr size_t kLineSize = 1023;
constexpr int kCategories = 64;

// Plain process-wide state: the library is driven from one thread at a time.
bool g_enabled = false;
// True while the settings are still the built-in defaults and the environment is unread.
// DebugLogReset relies on this to know that there is nothing to undo.
bool g_needsEnvironment = true;
char g_prefix[kMaxPrefix + 1] = "FYX";
char g_path[kPathSize] = "/tmp/server.debug.log";
char g_title[kTitleSize] = "Debug Log";
// The path openFile will use, copied from g_path. It is separate so that a failed open can empty
// it while g_path still decides whether lines carry the prefix tag.
char g_openPath[kPathSize] = "";
FILE *g_file = nullptr;
// One threshold from 0 to 15 per category, indexed by bits 8 to 13 of a message code.
unsigned char g_levels[kCategories];

void copyText(char *target, size_t size, const char *text)
{
    std::snprintf(target, size, "%s", text);
}

// Gives the threshold for a level variable. A missing or unknown value gives 15, which lets every
// level through. Letters match in either case but must be the whole text, so "e" gives 2 while
// "error" gives 15.
int levelFromText(const char *value)
{
    if (!value)
        return 15;
    // Only the first character decides that this is a number, and only the low four bits are kept:
    // "20" gives 4 and "16" gives 0.
    if (std::isdigit(static_cast<unsigned char>(value[0])))
        return int(std::strtoul(value, nullptr, 10) & 15);
    static const struct {
        const char *letter;
        int level;
    } kLetters[] = {{"E", 2}, {"W", 4}, {"T", 6}, {"I", 8}, {"S", 10}};
    for (const auto &entry : kLetters) {
        if (strcasecmp(value, entry.letter) == 0)
            return entry.level;
    }
    return 15;
}

bool isNullDevice(const char *value)
{
    for (const char *name : {"none", "nul", "null", "/dev/null"}) {
        if (strcasecmp(value, name) == 0)
            return true;
    }
    return false;
}

void initFromEnvironment()
{
    g_needsEnvironment = false;
    char name[64];
    std::snprintf(name, sizeof name, "%sDEBUGLOG", g_prefix);
    if (const char *value = std::getenv(name)) {
        if (isNullDevice(value)) {
            g_path[0] = 0;
            // Switching logging off, rather than only emptying the path, also makes
            // DebugLogIsEnabled answer false.
            g_enabled = false;
        } else if (std::strlen(value) < kPathSize) {
            copyText(g_path, sizeof g_path, value);
        } else {
            // A path that does not fit is refused rather than cut to another file.
            g_path[0] = 0;
        }
    }
    // An empty path leaves the log enabled but makes DebugLogPrintV drop each line without trying
    // to open anything.
    copyText(g_openPath, sizeof g_openPath, g_path);
    std::snprintf(name, sizeof name, "%sDEBUGLEVEL", g_prefix);
    const int level = levelFromText(std::getenv(name));
    std::memset(g_levels, level, sizeof g_levels);
}

void refreshIfNeeded()
{
    if (g_needsEnvironment)
        initFromEnvironment();
}

void writeBanner()
{
    static const char kDashes[] =
        "-------------------------------------------------------------------------------";
    char when[64] = "";
    const time_t now = std::time(nullptr);
    // The text from ctime_r ends in a newline, so the fallback is a bare newline to keep the
    // banner's layout.
    if (!ctime_r(&now, when))
        copyText(when, sizeof when, "\n");
    std::fprintf(g_file, "%s\n\n\t\t%s\n\n\t\t%s\n%s\n\n", kDashes, g_title, when, kDashes);
}

// A file someone else made at the fixed name (or a second link to another
// file) would take our lines wherever they chose: only a regular file of our
// own, with one link, is written, and it is made private.
bool isOwnPlainFile(int fd)
{
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written even if the name is changed meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return false;
    // The mask includes the set-id and sticky bits, so only an exact 0600 skips the chmod. A
    // failed chmod refuses the file.
    return (st.st_mode & 07777) == (S_IRUSR | S_IWUSR) || fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

int openOwnFile(const char *path)
{
    // Never through a link; a FIFO must not block the caller in open.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    // Setting the flags to O_APPEND alone drops O_NONBLOCK, which was needed only for the open
    // itself.
    if (!isOwnPlainFile(fd) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool openFile()
{
    const int fd = openOwnFile(g_openPath);
    FILE *file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!file) {
        // When fdopen fails the descriptor still belongs to this function. After success the
        // stream owns it and fclose closes it.
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "Failed to open log file: %s\n", g_openPath);
        // With the path emptied, DebugLogPrintV does not try again, so the message on stderr
        // appears once and not for each line.
        g_openPath[0] = 0;
        return false;
    }
    g_file = file;
    writeBanner();
    return true;
}

void writeTimestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    std::fprintf(g_file, "%04d/%02d/%02d %02d:%02d:%02d.%03d ", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(now.tv_nsec / 1000000));
}

// Adds one dump row of up to 16 bytes; available may be larger than 16. A missing byte takes three
// blanks, as wide as a printed one, so the text column stays aligned. Bytes 41 00 42 give " 41 00
// 42", padding, then "A.B".
void appendHexLine(dwosrv::String &line, const unsigned char *bytes, uint64_t available)
{
    for (int i = 0; i < 16; ++i) {
        if (uint64_t(i) < available)
            line.AppendFormat("%c%02X", i == 8 ? '-' : ' ', bytes[i]);
        else
            line.Append("   ");
    }
    line.Append("  ");
    for (int i = 0; i < 16; ++i) {
        if (uint64_t(i) >= available)
            line.Append(' ');
        else
            line.Append(std::isprint(bytes[i]) ? char(bytes[i]) : '.');
    }
}

} // namespace

void DebugLogReset()
{
    // Nothing has been set or opened since the last reset, so the defaults are still in place.
    if (g_needsEnvironment)
        return;
    if (g_file) {
        std::fputc('\n', g_file);
        std::fclose(g_file);
        g_file = nullptr;
    }
    g_needsEnvironment = true;
    g_enabled = false;
    copyText(g_prefix, sizeof g_prefix, kDefaultPrefix);
    copyText(g_path, sizeof g_path, kDefaultPath);
    copyText(g_title, sizeof g_title, kDefaultTitle);
    g_openPath[0] = 0;
}

// Starts logging afresh, closing any file already open. A prefix that is too long is ignored and
// the default kept, a path that is too long becomes empty, and a title that is too long is cut.
void DebugLogEnable(const char *prefix, const char *filePath, const char *title)
{
    DebugLogReset();
    g_enabled = true;
    if (prefix && std::strlen(prefix) <= kMaxPrefix)
        copyText(g_prefix, sizeof g_prefix, prefix);
    if (filePath) {
        if (std::strlen(filePath) < kPathSize)
            copyText(g_path, sizeof g_path, filePath);
        else
            g_path[0] = 0;
    }
    if (title)
        copyText(g_title, sizeof g_title, title);
    // This must come last: it builds the variable names from the new prefix, and a path from the
    // environment has to replace the one passed in.
    initFromEnvironment();
}

bool DebugLogIsEnabled(uint32_t code)
{
    refreshIfNeeded();
    // Bits 8 to 13 pick the category and the low four bits are the message level. Code 0x0304 is
    // category 3 at level 4, so it passes when g_levels[3] is 4 or more.
    return g_enabled && g_levels[(code >> 8) & 63] >= (code & 15);
}

void DebugLogPrint(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    DebugLogPrintV(format, arguments);
    va_end(arguments);
}

// Writes one message if logging is on, whatever its level. Tag and text together are limited to
// 1023 characters; the rest is cut, including a newline at the end.
void DebugLogPrintV(const char *format, va_list arguments)
{
    refreshIfNeeded();
    if (!g_enabled)
        return;
    char line[kLineSize + 1];
    size_t used = 0;
    // The tag tells programs apart only in the shared default file.
    if (std::strcmp(g_prefix, kDefaultPrefix) != 0 && std::strcmp(g_path, kDefaultPath) == 0) {
        const int tag = std::snprintf(line, sizeof line, "<%s> ", g_prefix);
        // snprintf returns the length it wanted, not what it stored, so the value is capped before
        // it is used as an offset into line.
        used = tag > 0 ? std::min(size_t(tag), kLineSize) : 0;
    }
    std::vsnprintf(line + used, sizeof line - used, format, arguments);
    if (!g_file && (!g_openPath[0] || !openFile()))
        return;
    writeTimestamp();
    std::fputs(line, g_file);
    // Flushing after each message keeps it in the file even if the process crashes right
    // afterwards.
    std::fflush(g_file);
}

int DebugLogSetLevel(int32_t code, int level)
{
    // Pending environment settings are read first; otherwise a later read would overwrite the
    // level set here.
    refreshIfNeeded();
    // Code -1 sets all the categories at once and returns 0, not the old levels. Any other code
    // returns its category's previous level, so a caller can put it back.
    if (code == -1) {
        std::memset(g_levels, level & 15, sizeof g_levels);
        return 0;
    }
    const int category = (uint32_t(code) >> 8) & 63;
    const int previous = g_levels[category];
    g_levels[category] = static_cast<unsigned char>(level & 15);
    return previous;
}

void DebugLogRefresh()
{
    refreshIfNeeded();
}

// Sends each row as its own message, so each gets a timestamp. The rows are built even when
// logging is off.
void DebugLogHexDump(const void *bytes, uint32_t count)
{
    dwosrv::StringList lines;
    dwosrv::FormatHexDump(bytes, count, 0, "%04llX: ", lines);
    for (uint64_t i = 0; i < lines.Count(); ++i)
        DebugLogPrint("%s\n", lines[i].CStr());
}

namespace dwosrv {

// Adds one row per 16 bytes to lines, keeping what is already there. The offset format must take
// exactly one unsigned long long. With 20 bytes and a start offset of 0x100, the rows begin "0100:
// " and "0110: ", the second holding four bytes.
void FormatHexDump(const void *bytes, uint64_t count, uint64_t startOffset,
                   const char *offsetFormat, StringList &lines)
{
    if (!bytes)
        return;
    const unsigned char *data = static_cast<const unsigned char *>(bytes);
    const char *format = offsetFormat ? offsetFormat : "%04llX: ";
    for (uint64_t at = 0; at < count; at += 16) {
        String line;
        line.Format(format, static_cast<unsigned long long>(startOffset + at));
        appendHexLine(line, data + at, count - at);
        lines.Append(std::move(line));
    }
}

} // namespace dwosrv
