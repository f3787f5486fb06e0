#pragma once
// The host library's own diagnostic log. Off unless a caller enables it;
// FYXDEBUGLOG can then move or silence it and FYXDEBUGLEVEL limit it.
//
//     DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarCreate: open failed, errno %d\n", e);
//
// Messages begin with the operation's name and ": " and end with "\n";
// secrets appear as "(hidden)".

#include <cstdarg>
#include <cstdint>

#include "dwosrv/buffer.h"
#include "dwosrv/string.h"

// Message codes: bits 0-3 level, bits 8-13 category (the library uses 0).
enum DebugLogLevel : uint32_t {
    DEBUGLOG_ERROR = 2,   // errors and failed checks
    DEBUGLOG_WARNING = 4, // retries, channel resets, degraded operation
    DEBUGLOG_TRACE = 6,   // entry-point parameters and results
    DEBUGLOG_INFO = 8,    // state changes
    DEBUGLOG_DETAIL = 10, // per-operation detail
};

void DebugLogEnable(const char *prefix, const char *filePath, const char *title);
void DebugLogReset();
bool DebugLogIsEnabled(uint32_t code);
void DebugLogPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogPrintV(const char *format, va_list arguments);
int DebugLogSetLevel(int32_t code, int level);
void DebugLogRefresh();
void DebugLogHexDump(const void *bytes, uint32_t count);

#define DWOSRV_DEBUG(code, ...)                                                                    \
    do {                                                                                           \
        if (DebugLogIsEnabled(code))                                                               \
            DebugLogPrint(__VA_ARGS__);                                                            \
    } while (0)

namespace dwosrv {

using StringList = BufferOf<String>;

// The hex-dump lines of DebugLogHexDump, one String per line (no line end);
// offsetFormat is a printf format for an unsigned long long ("%04llX: " when null).
void FormatHexDump(const void *bytes, uint64_t count, uint64_t startOffset,
                   const char *offsetFormat, StringList &lines);

} // namespace dwosrv
