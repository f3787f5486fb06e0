/*
 * Sends feeder and file requests to the processor over one Kvar channel that the whole process
 * shares. A public call checks its arguments, builds a zeroed packet of fixed size, writes its
 * fields at fixed offsets and reads the answer from the response kept in the same object. The
 * first InitBlackboxLibrary opens the channel and the matching last TerminateBlackboxLibrary
 * closes it. One mutex guards the channel, the init count and the sequence counter. Without a
 * channel a request ends in -1, the same value a refused argument gives.
 */
#include "dwosrv/blackbox.h"

#include "dwosrv/debuglog.h"
#include "dwosrv/kvar.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

namespace {

// The area, sent at offset 8, selects which function list the number at offset 12 belongs to:
// function 1 is kRegister for feeders but kOpenFile for files.
constexpr uint32_t kAreaFiles = 1;
constexpr uint32_t kAreaFeeders = 2;

// These values go into the packet as they are, so they must not be renumbered to close the gaps.
enum FeederFunction : uint32_t {
    kRegister = 1,
    kUnregister = 2,
    kSetCode = 3,
    kDescribe = 4,
    kFilter = 5,
    kLogData = 6,
    kLogDataArray = 7,
    kLogDataInstanceField = 8,
    kLogDataInstance = 9,
    kLogDataStatic = 11,
    kAllocateClass = 13,
};

enum FileFunction : uint32_t {
    kOpenFile = 1,
    kCloseFile = 2,
    kReadFile = 3,
    kWriteFile = 4,
    kSeekFile = 5,
    kDeleteFile = 6,
    kOpenDir = 7,
    kReadDir = 8,
    kCloseDir = 9,
    kChangeDir = 10,
    kFileSize = 11,
    kRewindDir = 12,
};

// Sent at offset 20 of a kDescribe request; the three describe calls differ in nothing else but
// their log name.
enum DescribeKind : uint32_t { kDescribeClass = 1, kDescribeCode = 2, kDescribeField = 3 };

constexpr size_t kShortName = 32;  // feeder, class and file names: 31 characters and a NUL
// Seven characters and a NUL, at offsets 60 to 67 of an open request, right before the length word
// at 68.
constexpr size_t kModeField = 8;
// Holds 63 characters and a NUL at offsets 16 to 79; the directory handle follows at 80.
constexpr size_t kDirName = 64;
// Logged data starts here, after the handle, size, instance and field words at 16, 20, 24 and 28.
constexpr size_t kDataOffset = 32;
// File contents start here in both directions: in the request for a write, in the response for a
// read.
constexpr size_t kFileDataOffset = 80;

// Changed only while g_mutex is held, so the count and g_channel stay in step.
std::atomic<int> g_initCount{0};
// Statically initialised and never destroyed: a late call after the last
// terminate still finds a valid mutex.
pthread_mutex_t g_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Null means no channel is open; ExecuteBlackboxRequest tests this under the mutex before each
// request.
HCHANNEL g_channel = nullptr;
// Incremented before use, so the first request carries 1; after 65535 it wraps to 0.
uint16_t g_sequence = 0;

// Holds g_mutex for a scope, so that the early returns in the functions below release it too.
class Lock
{
public:
    Lock() { pthread_mutex_lock(&g_mutex); }
    ~Lock() { pthread_mutex_unlock(&g_mutex); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// Copies the value in the host's byte order; memcpy keeps this valid for an offset of any
// alignment.
void put32(uint8_t *packet, size_t at, uint32_t value) { std::memcpy(packet + at, &value, sizeof value); }

uint32_t get32(const uint8_t *packet, size_t at)
{
    uint32_t value;
    std::memcpy(&value, packet + at, sizeof value);
    return value;
}

// Copies at most field-1 bytes and always leaves a NUL inside the field.
void putName(uint8_t *packet, size_t at, size_t field, const char *name)
{
    // No NUL is written here: it is the byte left over from the zeroed packet, so the field must
    // not have been filled before. With a 32-byte field, a name of 40 characters is stored as its
    // first 31.
    const size_t length = strnlen(name, field - 1);
    std::memcpy(packet + at, name, length);
}

// The request and response buffers of one exchange. The constructor fills the header, area and
// function; the caller then adds the fields its function needs, runs exchange() and reads the
// response from the same object.
struct Request
{
    uint8_t bytes[BLACKBOX_REQUEST_SIZE];
    uint8_t response[BLACKBOX_RESPONSE_SIZE];

    Request(uint32_t area, uint32_t function)
    {
        std::memset(bytes, 0, sizeof bytes);
        // With the response zeroed, a field that no answer has filled reads as 0 instead of stack
        // contents.
        std::memset(response, 0, sizeof response);
        KVARHDR header{};
        header.Length = BLACKBOX_REQUEST_SIZE;
        {
            // Held just for the increment, so two threads cannot take the same number; the
            // exchange locks again later.
            Lock lock;
            header.Sequence = ++g_sequence;
        }
        header.Command = 0;
        header.Service = KVAR_SERVICE_BLACKBOX;
        header.Flags = 0;
        std::memcpy(bytes, &header, sizeof header);
        // Area and function follow the packet header, and the function's own fields start at
        // offset 16.
        put32(bytes, 8, area);
        put32(bytes, 12, function);
    }
    void put(size_t at, uint32_t value) { put32(bytes, at, value); }
    // The result code sits at offset 8 of the response, the place where the request carries its
    // area.
    uint32_t result() const { return get32(response, 8); }
    uint32_t field(size_t at) const { return get32(response, at); }
};

// Logs the refusal and returns -1, which lets callers reject bad arguments in one statement before
// a packet is built.
int invalid(const char *function)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter\n", function);
    return -1;
}

// 1 when the processor answered, 0 when not (also without a channel).
int ExecuteBlackboxRequest(Request &request)
{
    // Held through the exchange, the reset and the retry, so no other thread can use the channel
    // halfway through and TerminateBlackboxLibrary cannot close it meanwhile.
    Lock lock;
    if (!g_channel) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ExecuteBlackboxRequest: No channel\n");
        return 0;
    }
    int result = KvarPacketExchangeDefault(g_channel, request.bytes, request.response, BLACKBOX_RESPONSE_SIZE);
    if (result == 0)
        return 1;
    // A retry makes sense only when the channel itself reports that it needs a reset; other errors
    // go straight back to the caller.
    if (KvarNeedsReset(g_channel) != 1) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ExecuteBlackboxRequest: KvarPacketExchange failed (%d)\n", result);
        return 0;
    }
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "ExecuteBlackboxRequest: Attempting to reset channel\n");
    result = KvarResetIfNeeded(g_channel);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ExecuteBlackboxRequest: KvarReset failed (%d)\n", result);
        return 0;
    }
    // Passes the same request object again, with no new sequence number taken. A second failure
    // ends the call, so a request is tried at most twice.
    result = KvarPacketExchangeDefault(g_channel, request.bytes, request.response, BLACKBOX_RESPONSE_SIZE);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ExecuteBlackboxRequest: KvarPacketExchange failed again (%d)\n", result);
        return 0;
    }
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "ExecuteBlackboxRequest: KvarPacketExchange worked after reset\n");
    return 1;
}

// The response's result code, or -1 when the exchange failed.
int exchange(Request &request)
{
    // The code is reinterpreted as signed, so a processor result of 0xFFFFFFFF cannot be told from
    // a failed exchange.
    return ExecuteBlackboxRequest(request) ? static_cast<int>(request.result()) : -1;
}

// Shared by the plain and the array registration; the arguments must have passed
// feederArgumentsValid, because name and handle are used unchecked. *handle is written only on
// result 0 and otherwise keeps the caller's value.
int registerFeeder(const char *function, const char *name, int classNumber, uint32_t flags, int recordSize,
                   int count, int *handle)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Name = \"%s\", Class = %d, Flags = 0x%X, Size = %d\n", function,
                 name ? name : "(null)", classNumber, flags, recordSize);
    Request request(kAreaFeeders, kRegister);
    // A feeder name longer than 31 characters is cut here, unlike file names, which are refused.
    putName(request.bytes, 16, kShortName, name);
    request.put(48, static_cast<uint32_t>(classNumber));
    request.put(52, flags);
    request.put(56, static_cast<uint32_t>(recordSize));
    request.put(60, static_cast<uint32_t>(count));
    const int result = exchange(request);
    if (result == 0)
        *handle = static_cast<int>(request.field(12));
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Result = %d, Handle = %08X\n", function, result,
                 result == 0 ? static_cast<unsigned>(*handle) : 0u);
    return result;
}

// The array flag is refused from callers: RegisterBlackboxArrayFeeder sets it itself, together
// with the element count that the plain registration sends as 0. A class number must lie between 1
// and 255.
bool feederArgumentsValid(const char *name, int classNumber, uint32_t flags, int recordSize, const int *handle)
{
    return name && classNumber >= 1 && classNumber <= 255 && recordSize > 0 && handle &&
           (flags & BLACKBOX_FLAG_ARRAY) == 0;
}

// size is in bytes, not descriptors. It must be a whole multiple of the descriptor size, from one
// descriptor up to the maximum; the copy to offset 28 relies on that upper bound.
int describe(const char *function, uint32_t kind, int handle, int size, const void *descriptors)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Handle = %08X, Size = %d, pDescList = %p\n", function,
                 static_cast<unsigned>(handle), size, descriptors);
    if (handle == 0 || !descriptors || size < BLACKBOX_DESCRIPTOR_SIZE ||
        size > BLACKBOX_DESCRIPTOR_SIZE * BLACKBOX_MAX_DESCRIPTORS || size % BLACKBOX_DESCRIPTOR_SIZE != 0)
        return invalid(function);
    Request request(kAreaFeeders, kDescribe);
    request.put(16, static_cast<uint32_t>(handle));
    request.put(20, kind);
    request.put(24, static_cast<uint32_t>(size));
    std::memcpy(request.bytes + 28, descriptors, static_cast<size_t>(size));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Result = %d\n", function, result);
    return result;
}

// Common path of the logging calls, which differ in the function code and in whether instance and
// field are used; unused ones are sent as 0. An empty record is allowed, and its data pointer may
// then be null.
int logData(const char *function, uint32_t code, int handle, int instance, int field, const void *data, int size)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Handle = %08X, Instance = %d, Field = %d, Size = %d, pData = %p\n",
                 function, static_cast<unsigned>(handle), instance, field, size, data);
    if (handle == 0 || size < 0 || size > BLACKBOX_MAX_DATA || instance < 0 || field < 0 || (size > 0 && !data))
        return invalid(function);
    Request request(kAreaFeeders, code);
    request.put(16, static_cast<uint32_t>(handle));
    request.put(20, static_cast<uint32_t>(size));
    request.put(24, static_cast<uint32_t>(instance));
    request.put(28, static_cast<uint32_t>(field));
    if (size > 0)
        std::memcpy(request.bytes + kDataOffset, data, static_cast<size_t>(size));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Result = %d\n", function, result);
    return result;
}

// File and directory names are refused rather than cut: a cut name would
// open or delete another file.
bool nameFits(const char *name, size_t field) { return name && strnlen(name, field) < field; }

// The result code; *field (when given) gets the response's u32 at fieldOffset.
int fileNameRequest(const char *function, uint32_t code, const char *name, size_t fieldOffset, int *field)
{
    // The limit includes the NUL: a name of 31 characters passes, one of 32 is refused.
    if (!nameFits(name, kShortName))
        return invalid(function);
    Request request(kAreaFiles, code);
    putName(request.bytes, 24, kShortName, name);
    const int result = exchange(request);
    // Copied whatever the result is, so the caller must look at the result before it trusts the
    // field. A refused name returns earlier and leaves *field alone.
    if (field)
        *field = static_cast<int>(request.field(fieldOffset));
    return result;
}

// Serves rewind and close. Any result that is not negative is returned as 0, so a processor code
// of 3 shows up only in the trace line.
int dirHandleRequest(const char *function, uint32_t code, int handle)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: Handle = %d\n", function, handle);
    Request request(kAreaFiles, code);
    request.put(80, static_cast<uint32_t>(handle));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "%s: ReturnCode = %d\n", function, result);
    return result < 0 ? -1 : 0;
}

} // namespace

// Returns 1 when a channel is open, 0 when not. The count goes up even if KvarCreate fails; later
// calls then return 0 without a new attempt until the count has been brought back to 0, so a
// failed call needs its TerminateBlackboxLibrary as well.
int InitBlackboxLibrary()
{
    Lock lock;
    const int count = ++g_initCount;
    if (count == 1) {
        const int result = KvarCreate(&g_channel, KVAR_CHANNEL_COMMANDS);
        if (result == 0) {
            DWOSRV_DEBUG(DEBUGLOG_TRACE, "InitBlackboxLibrary: Created channel\n");
        } else {
            g_channel = nullptr;
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "InitBlackboxLibrary: KvarCreate failed (%d)\n", result);
        }
    } else {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "InitBlackboxLibrary: Init count = %d\n", count);
    }
    return g_channel ? 1 : 0;
}

int TerminateBlackboxLibrary()
{
    Lock lock;
    const int count = --g_initCount;
    if (count == 0) {
        if (g_channel)
            KvarClose(g_channel);
        g_channel = nullptr;
        DWOSRV_DEBUG(DEBUGLOG_TRACE, "TerminateBlackboxLibrary: Channel closed\n");
    } else if (count < 0) {
        // Undoes a surplus terminate: the count goes from -1 back to 0, and the next
        // InitBlackboxLibrary is again the first and creates the channel.
        ++g_initCount;
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "TerminateBlackboxLibrary: Negative init count!\n");
    } else {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "TerminateBlackboxLibrary: Init count = %d\n", count);
    }
    return 0;
}

// The result code itself is the class number, so success is not 0 here as it is for the other
// feeder calls. The name goes to offset 20, not 16, and is cut after 31 characters.
int AllocateBlackboxClass(const char *name)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "AllocateBlackboxClass: Name = \"%s\"\n", name ? name : "(null)");
    if (!name)
        return invalid("AllocateBlackboxClass");
    Request request(kAreaFeeders, kAllocateClass);
    putName(request.bytes, 20, kShortName, name);
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "AllocateBlackboxClass: Class = %d\n", result);
    return result;
}

// On success *handle receives the value that the later describe, filter, log and unregister calls
// take; those calls refuse 0.
int RegisterBlackboxFeeder(const char *name, int classNumber, uint32_t flags, int recordSize, int *handle)
{
    const char *const function = "RegisterBlackboxFeeder";
    if (!feederArgumentsValid(name, classNumber, flags, recordSize, handle))
        return invalid(function);
    return registerFeeder(function, name, classNumber, flags, recordSize, 0, handle);
}

int RegisterBlackboxArrayFeeder(const char *name, int classNumber, uint32_t flags, int recordSize, int count,
                                int *handle)
{
    const char *const function = "RegisterBlackboxArrayFeeder";
    if (!feederArgumentsValid(name, classNumber, flags, recordSize, handle) || count <= 0)
        return invalid(function);
    // The array bit is added after the check, which would refuse it.
    return registerFeeder(function, name, classNumber, flags | BLACKBOX_FLAG_ARRAY, recordSize, count, handle);
}

int UnregisterBlackboxFeeder(int handle)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "UnregisterBlackboxFeeder: Handle = %08X\n", static_cast<unsigned>(handle));
    if (handle == 0)
        return invalid("UnregisterBlackboxFeeder");
    Request request(kAreaFeeders, kUnregister);
    request.put(16, static_cast<uint32_t>(handle));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "UnregisterBlackboxFeeder: Result = %d\n", result);
    return result;
}

// The code must fit in 0 to 255. It travels at offset 28, and offset 24 stays zero.
int SetBlackboxFeederCode(int handle, int code)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "SetBlackboxFeederCode: Handle = %08X, Code = %d\n", static_cast<unsigned>(handle),
                 code);
    if (handle == 0 || code < 0 || code > 255)
        return invalid("SetBlackboxFeederCode");
    Request request(kAreaFeeders, kSetCode);
    request.put(16, static_cast<uint32_t>(handle));
    request.put(20, 2);
    request.put(28, static_cast<uint32_t>(code));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "SetBlackboxFeederCode: Result = %d\n", result);
    return result;
}

int DescribeBlackboxClass(int handle, int size, const void *descriptors)
{
    return describe("DescribeBlackboxClass", kDescribeClass, handle, size, descriptors);
}

int DescribeBlackboxCode(int handle, int size, const void *descriptors)
{
    return describe("DescribeBlackboxCode", kDescribeCode, handle, size, descriptors);
}

int DescribeBlackboxField(int handle, int size, const void *descriptors)
{
    return describe("DescribeBlackboxField", kDescribeField, handle, size, descriptors);
}

// A count of 0 is valid, with values null or not, and sends no values. The type is passed on
// unchecked; the count limit bounds the copy of 4-byte values to offset 28.
int SetBlackboxFilter(int handle, int type, int count, const uint32_t *values)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "SetBlackboxFilter: Handle = %08X, Type = %d, Count = %d\n",
                 static_cast<unsigned>(handle), type, count);
    if (handle == 0 || count < 0 || count > BLACKBOX_MAX_FILTERS || (count > 0 && !values))
        return invalid("SetBlackboxFilter");
    Request request(kAreaFeeders, kFilter);
    request.put(16, static_cast<uint32_t>(handle));
    request.put(20, static_cast<uint32_t>(type));
    request.put(24, static_cast<uint32_t>(count));
    if (count > 0)
        std::memcpy(request.bytes + 28, values, sizeof(uint32_t) * static_cast<size_t>(count));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "SetBlackboxFilter: Result = %d\n", result);
    return result;
}

int LogBlackboxData(int handle, const void *data, int size)
{
    return logData("LogBlackboxData", kLogData, handle, 0, 0, data, size);
}

// Takes the same path as LogBlackboxData; the function code alone tells the processor that the
// data is for an array.
int LogBlackboxDataArray(int handle, const void *data, int size)
{
    return logData("LogBlackboxDataArray", kLogDataArray, handle, 0, 0, data, size);
}

int LogBlackboxDataStatic(int handle, const void *data, int size)
{
    return logData("LogBlackboxDataStatic", kLogDataStatic, handle, 0, 0, data, size);
}

int LogBlackboxDataInstance(int handle, int instance, const void *data, int size)
{
    return logData("LogBlackboxDataInstance", kLogDataInstance, handle, instance, 0, data, size);
}

// The one logging call that passes a field number; negative instance or field numbers are refused
// in logData.
int LogBlackboxDataInstanceField(int handle, int instance, int field, const void *data, int size)
{
    return logData("LogBlackboxDataInstance", kLogDataInstanceField, handle, instance, field, data, size);
}

int LogBlackboxText(int handle, const char *text)
{
    if (!text)
        return invalid("LogBlackboxText");
    // The NUL is sent too, so "abc" logs 4 bytes and the longest accepted text has
    // BLACKBOX_MAX_DATA - 1 characters. The bound on strnlen also keeps the length within int for
    // a huge text.
    const size_t length = strnlen(text, BLACKBOX_MAX_DATA + 1);
    // A longer text is refused by the size check as one byte too many.
    return logData("LogBlackboxText", kLogData, handle, 0, 0, text, static_cast<int>(length + 1));
}

// Returns the handle from offset 20 of the response, or -1 for any nonzero result; the code itself
// is only in the trace. The file calls that take a handle send it at the same offset and do not
// check it first.
int OpenBlackboxFile(const char *name, const char *mode)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "OpenBlackboxFile: Name = \"%s\", Mode = \"%s\"\n", name ? name : "(null)",
                 mode ? mode : "(null)");
    if (!nameFits(name, kShortName) || !nameFits(mode, kModeField))
        return invalid("OpenBlackboxFile");
    Request request(kAreaFiles, kOpenFile);
    putName(request.bytes, 24, kShortName, name);
    putName(request.bytes, 60, kModeField, mode);
    const int result = exchange(request);
    const int handle = result == 0 ? static_cast<int>(request.field(20)) : -1;
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "OpenBlackboxFile: ReturnCode = %d, Handle = %d\n", result, handle);
    return handle;
}

int CloseBlackboxFile(int handle)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "CloseBlackboxFile: Handle = %d\n", handle);
    Request request(kAreaFiles, kCloseFile);
    request.put(20, static_cast<uint32_t>(handle));
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "CloseBlackboxFile: ReturnCode = %d\n", result);
    return result;
}

// Transfers at most BLACKBOX_FILE_IO_MAX bytes in one request, so a caller that wants more must
// loop on the returned count. Any nonzero result becomes -1.
int ReadBlackboxFile(int handle, void *buffer, int length)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "ReadBlackboxFile: Handle = %d, Length = %d\n", handle, length);
    if (length < 0 || (length > 0 && !buffer))
        return invalid("ReadBlackboxFile");
    const uint32_t asked = static_cast<uint32_t>(length < BLACKBOX_FILE_IO_MAX ? length : BLACKBOX_FILE_IO_MAX);
    Request request(kAreaFiles, kReadFile);
    request.put(20, static_cast<uint32_t>(handle));
    request.put(68, asked);
    const int result = exchange(request);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ReadBlackboxFile: ReturnCode = %d\n", result);
        return -1;
    }
    // Never more than was asked for, whatever the processor claims.
    uint32_t actual = request.field(16);
    // The comparison is unsigned, so a count that would be negative as an int is cut as well:
    // asked 10, claimed 0xFFFFFFFF gives 10.
    if (actual > asked)
        actual = asked;
    std::memcpy(buffer, request.response + kFileDataOffset, actual);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "ReadBlackboxFile: ActualLength = %d\n", static_cast<int>(actual));
    return static_cast<int>(actual);
}

// A longer buffer is cut to BLACKBOX_FILE_IO_MAX bytes without an error. The caller must compare
// the returned count with length and send the rest itself.
int WriteBlackboxFile(int handle, const void *buffer, int length)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "WriteBlackboxFile: Handle = %d, Length = %d\n", handle, length);
    if (length < 0 || (length > 0 && !buffer))
        return invalid("WriteBlackboxFile");
    const uint32_t sent = static_cast<uint32_t>(length < BLACKBOX_FILE_IO_MAX ? length : BLACKBOX_FILE_IO_MAX);
    Request request(kAreaFiles, kWriteFile);
    request.put(20, static_cast<uint32_t>(handle));
    request.put(68, sent);
    std::memcpy(request.bytes + kFileDataOffset, buffer, sent);
    const int result = exchange(request);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "WriteBlackboxFile: ReturnCode = %d\n", result);
        return -1;
    }
    // The count the processor reports at offset 16, passed on as it is.
    const int actual = static_cast<int>(request.field(16));
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "WriteBlackboxFile: ActualLength = %d\n", actual);
    return actual;
}

long SeekBlackboxFile(int handle, long offset, int origin)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "SeekBlackboxFile: Handle = %d, Offset = %ld, Origin = %d\n", handle, offset,
                 origin);
    if (origin < 0 || origin > 2)
        return invalid("SeekBlackboxFile");
    Request request(kAreaFiles, kSeekFile);
    request.put(20, static_cast<uint32_t>(handle));
    // The offset travels as its low 32 bits, so -1 is sent as 0xFFFFFFFF.
    request.put(72, static_cast<uint32_t>(offset));
    request.put(76, static_cast<uint32_t>(origin));
    // The result word is handed back unchanged; no other response field is read for a seek.
    const long result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "SeekBlackboxFile: Returned = %ld\n", result);
    return result;
}

int DeleteBlackboxFile(const char *name)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "DeleteBlackboxFile: Name = \"%s\"\n", name ? name : "(null)");
    // A null field pointer means that nothing but the result code is wanted, so the offset 0 is
    // not used.
    const int result = fileNameRequest("DeleteBlackboxFile", kDeleteFile, name, 0, nullptr);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "DeleteBlackboxFile: ReturnCode = %d\n", result);
    return result;
}

int GetBlackboxFileSize(const char *name)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "GetBlackboxFileSize: Name = \"%s\"\n", name ? name : "(null)");
    int reported = 0;
    // The size arrives at offset 68. It counts only when the result is 0; otherwise -1 is
    // returned, which keeps a failure apart from an empty file.
    const int result = fileNameRequest("GetBlackboxFileSize", kFileSize, name, 68, &reported);
    const int size = result == 0 ? reported : -1;
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "GetBlackboxFileSize: ReturnCode = %d, Size = %d\n", result, size);
    return size;
}

int OpenBlackboxDir(const char *name)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "OpenBlackboxDir: Name = \"%s\"\n", name ? name : "(null)");
    if (!nameFits(name, kDirName))
        return invalid("OpenBlackboxDir");
    Request request(kAreaFiles, kOpenDir);
    putName(request.bytes, 16, kDirName, name);
    const int result = exchange(request);
    // The handle comes back at offset 80, the same offset at which the read, rewind and close
    // requests send it.
    const int handle = result == 0 ? static_cast<int>(request.field(80)) : -1;
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "OpenBlackboxDir: ReturnCode = %d, Handle = %d\n", result, handle);
    return handle;
}

// Fetches one entry per call, so the caller repeats it until BLACKBOX_NO_MORE_ENTRIES comes back.
// On that value, or on a nonzero result, *entry is left as it was.
int ReadBlackboxDir(int handle, BLACKBOX_DIRENTRY *entry)
{
    if (!entry)
        return invalid("ReadBlackboxDir");
    Request request(kAreaFiles, kReadDir);
    request.put(80, static_cast<uint32_t>(handle));
    const int result = exchange(request);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_TRACE, "ReadBlackboxDir: ReturnCode = %d\n", result);
        return result;
    }
    // The end of the directory is signalled by a zero word at offset 84 while the result is still
    // 0.
    if (request.field(84) == 0) {
        DWOSRV_DEBUG(DEBUGLOG_TRACE, "ReadBlackboxDir: No more entries\n");
        return BLACKBOX_NO_MORE_ENTRIES;
    }
    std::memcpy(entry, request.response + 88, sizeof *entry);
    // The name length comes from the processor: keep it inside the entry.
    if (entry->NameLength >= sizeof entry->Name)
        entry->NameLength = sizeof entry->Name - 1;
    // This index is inside Name because of the clamp above; the NUL also ends a name that the
    // processor sent without one.
    entry->Name[entry->NameLength] = '\0';
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "ReadBlackboxDir: ReturnCode = %d, Name = \"%.*s\"\n", result,
                 static_cast<int>(entry->NameLength), entry->Name);
    return result;
}

int RewindBlackboxDir(int handle) { return dirHandleRequest("RewindBlackboxDir", kRewindDir, handle); }

int CloseBlackboxDir(int handle) { return dirHandleRequest("CloseBlackboxDir", kCloseDir, handle); }

int ChangeBlackboxDir(const char *name)
{
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "ChangeBlackboxDir: Name = \"%s\"\n", name ? name : "(null)");
    if (!nameFits(name, kDirName))
        return invalid("ChangeBlackboxDir");
    Request request(kAreaFiles, kChangeDir);
    putName(request.bytes, 16, kDirName, name);
    const int result = exchange(request);
    DWOSRV_DEBUG(DEBUGLOG_TRACE, "ChangeBlackboxDir: ReturnCode = %d\n", result);
    // As with rewind and close, a result that is not negative counts as success and is returned as
    // 0.
    return result < 0 ? -1 : 0;
}
