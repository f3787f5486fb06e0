/*
 * Stores, reads, lists and deletes named data on a processor, and passes Redfish requests to it. A
 * call checks its arguments, fills a command with an operation number, namespace and key, executes
 * it on the caller's channel and turns a failure into one status number through TranslateStatus.
 * Data longer than kChunkSize travels in several commands, so a failure can come half way. Redfish
 * builds on the other calls: long requests and some answers pass through temporary BLOBs that it
 * creates or names itself and deletes at the end. Nothing is kept between calls except what the
 * channel holds.
 */
#include "dwosrv/blob.h"

#include <algorithm>
#include <cstring>
#include <sys/random.h>

#include "dwosrv/crypto.h"
#include "dwosrv/kvarclock.h"
#include "dwosrv/yulncommand.h"

namespace Qmx {

namespace {

// These numbers go into the request as they are, at kOperationAt, so they must not be renumbered.
enum Operation : uint32_t {
    kOpCreate = 1,
    kOpWrite = 2,
    kOpGetInfo = 3,
    kOpRead = 4,
    kOpDelete = 5,
    kOpFinalize = 6,
    kOpRedfish = 7,
};

// Request fields of the BLOB command.
constexpr uint32_t kOperationAt = 8;
// The fields lie back to back: the namespace takes bytes 12 to 27, the key 28 to 59, and the
// operation's own data starts at 60. Changing one size moves every offset behind it.
constexpr uint32_t kNamespaceAt = 12;
constexpr uint32_t kNamespaceSize = 16;
constexpr uint32_t kKeyAt = 28;
constexpr uint32_t kKeySize = 32;
constexpr uint32_t kDataAt = 60;
constexpr uint32_t kETagSize = 64;
constexpr uint32_t kInfoSize = 368;
// 64 + 4 + 4 + 64 = 136, so the bytes to write start at 60 + 136 = 196 in the request.
constexpr uint32_t kWriteHeaderSize = 136; // ifMatch, offset, length, new ETag
// Response fields.
constexpr uint32_t kResponseCountAt = 12;
constexpr uint32_t kResponseDataAt = 16;
// The record ends in text fields that are mostly zeros, and without a
// session a processor's token is zeros too: when the channel took the last
// 32 bytes for the token, the record's end is still zeros in the answer
// buffer, so an answer without those bytes is whole.
constexpr uint32_t kTokenSize = 32;
// 16 + 368 - 32 = 352 bytes. GetInfo turns down anything shorter, while takeInfo still reads the
// full 368 bytes from offset 16.
constexpr uint32_t kInfoAnswerMinimum = kResponseDataAt + kInfoSize - kTokenSize;

// Listing (LegacyBLOB) fields.
constexpr uint32_t kListNamespaceAt = 16;
// This namespace field is shorter than the one of the BLOB command: 12 bytes, from 16 up to 28,
// against 16 bytes there.
constexpr uint32_t kListNamespaceSize = 12;
constexpr uint32_t kListCountAt = 40;
constexpr uint32_t kListNamesAt = 44;
// With this command status the call has not failed: the page is good and another one follows. List
// has to test for it before it treats a failed Execute as an error.
constexpr uint32_t kListMore = 1;
constexpr uint32_t kStatusBusy = 101;
constexpr uint32_t kBusyWaitMs = 2500;

// Redfish operation fields.
constexpr uint32_t kRfInBlobAt = 12;
constexpr uint32_t kRfResponseNsAt = 16;
constexpr uint32_t kRfResponseKeyAt = 32;
constexpr uint32_t kRfLengthAt = 64;
constexpr uint32_t kRfTextAt = 68;
// A request sent by name puts a namespace and a key where an inline request has its text: the
// namespace at 68, the key at 68 + 16 = 84.
constexpr uint32_t kRfRequestKeyAt = kRfTextAt + kNamespaceSize;
constexpr uint32_t kRfResponseInBlobAt = 12;
constexpr uint32_t kRfResponseLengthAt = 16;
constexpr uint32_t kRfResponseTextAt = 20;
constexpr int kRedfishTimeoutMs = 60000;
// One less than kKeySize, so that the key and its closing zero exactly fill the 32-byte field.
constexpr uint32_t kGeneratedKeyLength = 31;

// The public calls log their arguments before checking them, so a null pointer can get this far
// and must not reach a %s.
const char *shown(const char *text)
{
    return text ? text : "";
}

// An empty name is refused just like a null one, before any command is built.
bool validName(const char *text)
{
    return text && *text;
}

// Copies the text fields as one block of 364 bytes starting at ContentType. This relies on
// BLOBINFO keeping them in the processor's order, without gaps, right behind Version.
void putInfo(YULN::COMMAND &command, uint32_t at, const BLOBINFO &info)
{
    command.PutRequest32(at, info.Version);
    command.PutRequestBytes(at + 4, info.ContentType, kInfoSize - 4);
}

// Text fields read back always end within their field.
void takeInfo(const uint8_t *bytes, BLOBINFO &info)
{
    // The version is put together byte by byte, lowest first, so the result doesn't depend on the
    // host's byte order or on the alignment of the answer. Bytes 02 00 00 00 give 2.
    info.Version = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24;
    std::memcpy(info.ContentType, bytes + 4, kInfoSize - 4);
    info.ContentType[sizeof info.ContentType - 1] = 0;
    info.ContentEncoding[sizeof info.ContentEncoding - 1] = 0;
    info.ETag[sizeof info.ETag - 1] = 0;
    info.Creator[sizeof info.Creator - 1] = 0;
    info.Extra[sizeof info.Extra - 1] = 0;
}

// Has to run first for each command, as it clears what the previous round left in the payload.
// Operation data from kDataAt on must be put in after this call, or it would be cleared again.
void startOperation(YULN::CMD::BLOB &command, Operation operation, const char *nameSpace,
                    const char *key)
{
    command.ClearPayload();
    command.PutRequest32(kOperationAt, operation);
    command.PutRequestText(kNamespaceAt, kNamespaceSize, nameSpace);
    command.PutRequestText(kKeyAt, kKeySize, key);
}

// Logs the failure under the caller's name before translating it, because the translated number no
// longer shows whether the processor sent, say, 100 or 201.
uint32_t runOperation(YULN::COMMAND &command, const char *name, int timeoutMs = 0)
{
    if (command.Execute(timeoutMs))
        return BLOB::kSuccess;
    command.LogFailure(name);
    return BLOB::TranslateStatus(command);
}

// Capital letters from the system's strong random source, so that two
// processes never pick the same temporary BLOB.
bool generateKey(char (&key)[kGeneratedKeyLength + 1])
{
    // 234 = 9 * 26: bytes above it are dropped so every letter is equally likely.
    uint32_t filled = 0;
    while (filled < kGeneratedKeyLength) {
        // About nine bytes in ten pass the test below, so 64 bytes nearly always give the 31
        // letters in one round; the outer loop covers the rare shortfall.
        uint8_t bytes[64];
        if (dwosrv::crypto::Initialize() != 0 || dwosrv::crypto::RandomBytes(bytes, sizeof bytes) != 0) {
            // The kernel's generator is the fallback when the crypto library can't start or
            // deliver. A short read counts as failure, since the rest of the array would be
            // uninitialised.
            if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
                return false;
        }
        for (uint32_t i = 0; i < sizeof bytes && filled < kGeneratedKeyLength; ++i) {
            // Byte 233 gives 233 % 26 = 25, a Z. Bytes 234 to 255 would give A to V once more and
            // make those letters more frequent.
            if (bytes[i] < 234)
                key[filled++] = char('A' + bytes[i] % 26);
        }
    }
    key[kGeneratedKeyLength] = 0;
    return true;
}

// Splits "a/b/c" (up to the first NUL within the bytes) into names.
uint32_t appendNames(const uint8_t *bytes, uint32_t size, dwosrv::StringList &names)
{
    const char *text = reinterpret_cast<const char *>(bytes);
    const uint32_t length = uint32_t(strnlen(text, size));
    uint32_t added = 0;
    uint32_t start = 0;
    // Runs one step past the last character so that the end closes the final name as a slash
    // would. For "ab/c" the slash at 2 adds "ab" and the end at 4 adds "c", giving 2. Empty names,
    // as in "a//b/", are neither added nor counted.
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '/')
            continue;
        if (i > start) {
            names.Append(dwosrv::String(text + start, i - start));
            ++added;
        }
        start = i + 1;
    }
    return added;
}

} // namespace

void BLOB::DefaultInfo(BLOBINFO &info)
{
    // The whole record is sent as raw bytes, so the unused tail of each text field has to be zero
    // rather than leftover stack contents.
    std::memset(&info, 0, sizeof info);
    info.Version = 2;
    std::strcpy(info.ContentType, "application/json");
    std::strcpy(info.ContentEncoding, "identity");
    std::strcpy(info.ETag, "00000000");
    std::strcpy(info.Creator, "libdwosrv");
    std::strcpy(info.Extra, "none");
}

// A failed transaction comes first, because then the command status can't be taken as the
// processor's answer. Otherwise 100 becomes 1, 101 becomes 6, and values above 200 lose 200, so
// 204 becomes 4. Different causes can therefore share a number: 101 and 206 both give 6. Other
// values pass unchanged.
uint32_t BLOB::TranslateStatus(const YULN::COMMAND &command)
{
    if (command.TransactionStatus() != 0)
        return kTransactionFailed;
    const uint32_t status = command.CommandStatus();
    if (status == 100)
        return 1;
    if (status == 101)
        return 6;
    // Exactly 200 would read as success once reduced; it is a refusal.
    if (status > 200)
        return status - 200;
    return status;
}

uint32_t BLOB::Create(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                      const BLOBINFO *info, const char *ifNoneMatch)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Create: %s:%s (ifNoneMatch = \"%s\")\n",
                 shown(nameSpace), shown(key), shown(ifNoneMatch));
    if (!holder || !validName(nameSpace) || !validName(key))
        return kInvalidArgument;
    YULN::CMD::BLOB command(holder);
    startOperation(command, kOpCreate, nameSpace, key);
    // Declared outside the block below because info may point to it until putInfo has copied the
    // record.
    BLOBINFO defaults;
    if (!info) {
        DefaultInfo(defaults);
        info = &defaults;
    }
    putInfo(command, kDataAt, *info);
    // The ETag condition follows the record directly, at 60 + 368 = 428.
    command.PutRequestText(kDataAt + kInfoSize, kETagSize, ifNoneMatch);
    return runOperation(command, "Qmx::BLOB::Create");
}

// Sends the data in pieces of at most kChunkSize, each with its own offset and length. The first
// failure ends the call, and pieces accepted earlier are not taken back, so the caller must treat
// the content as incomplete. A length of 0 sends no command and returns kSuccess, even with a null
// data pointer.
uint32_t BLOB::Write(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                     const void *data, uint32_t length, const char *ifMatch, const char *newETag)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Write: %s:%s (ifMatch = \"%s\")\n", shown(nameSpace),
                 shown(key), shown(ifMatch));
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Write: pData = %p, dataLength = %lu, newETag = \"%s\"\n",
                 data, static_cast<unsigned long>(length), shown(newETag));
    if (!holder || !validName(nameSpace) || !validName(key) || (!data && length > 0))
        return kInvalidArgument;
    YULN::CMD::BLOB command(holder);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (uint32_t offset = 0; offset < length;) {
        // Taking the minimum with what is left makes the last piece end exactly at length: two
        // full chunks and one byte more need three commands, the last carrying 1 byte.
        const uint32_t chunk = std::min(kChunkSize, length - offset);
        startOperation(command, kOpWrite, nameSpace, key);
        command.PutRequestText(kDataAt, kETagSize, ifMatch);
        command.PutRequest32(kDataAt + 64, offset);
        command.PutRequest32(kDataAt + 68, chunk);
        if (newETag) {
            command.PutRequestText(kDataAt + 72, kETagSize, newETag);
        } else {
            // The processor's marker for "keep the ETag".
            uint8_t none[kETagSize];
            // 63 bytes of 0xFF and a closing zero fill the 64-byte field, so it still ends like a
            // text.
            std::memset(none, 0xFF, kETagSize - 1);
            none[kETagSize - 1] = 0;
            command.PutRequestBytes(kDataAt + 72, none, kETagSize);
        }
        command.PutRequestBytes(kDataAt + kWriteHeaderSize, bytes + offset, chunk);
        const uint32_t status = runOperation(command, "Qmx::BLOB::Write");
        if (status != kSuccess)
            return status;
        offset += chunk;
    }
    return kSuccess;
}

// Either output may be null, but not both. They are written only after the whole answer has been
// accepted, so a failure leaves the caller's variables as they were.
uint32_t BLOB::GetInfo(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                       BLOBINFO *info, uint32_t *dataLength)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::GetInfo: %s:%s\n", shown(nameSpace), shown(key));
    if (!holder || !validName(nameSpace) || !validName(key) || (!info && !dataLength))
        return kInvalidArgument;
    YULN::CMD::BLOB command(holder);
    startOperation(command, kOpGetInfo, nameSpace, key);
    const uint32_t status = runOperation(command, "Qmx::BLOB::GetInfo");
    if (status != kSuccess)
        return status;
    if (command.ResponseLength() < kInfoAnswerMinimum) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::GetInfo: Response too short (%lu bytes)\n",
                     static_cast<unsigned long>(command.ResponseLength()));
        return kTransactionFailed;
    }
    BLOBINFO record;
    takeInfo(command.Response() + kResponseDataAt, record);
    const uint32_t length = command.GetResponse32(kResponseCountAt);
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::GetInfo: ETag = \"%s\"\n", record.ETag);
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::GetInfo: DataLength = %lu\n",
                 static_cast<unsigned long>(length));
    if (info)
        *info = record;
    if (dataLength)
        *dataLength = length;
    return kSuccess;
}

// Asks for the length with GetInfo, then fetches the content chunk by chunk. Only the chunk
// requests carry ifMatch, as GetInfo takes no condition; an empty BLOB needs no chunk, so its ETag
// isn't compared. On failure data is left empty and info untouched, so a partial content is never
// handed out.
uint32_t BLOB::Read(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                    dwosrv::Buffer &data, BLOBINFO *info, const char *ifMatch)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Read: %s:%s (ifMatch = \"%s\")\n", shown(nameSpace),
                 shown(key), shown(ifMatch));
    data.Clear();
    if (!holder || !validName(nameSpace) || !validName(key))
        return kInvalidArgument;
    uint32_t length = 0;
    BLOBINFO record;
    uint32_t status = GetInfo(holder, nameSpace, key, &record, &length);
    if (status != kSuccess)
        return status;
    // The length comes from the processor, so it is limited before memory is reserved for it.
    if (length > kReadLimit) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Read: BLOB too large (%lu bytes)\n",
                     static_cast<unsigned long>(length));
        return kTransactionFailed;
    }
    data.Resize(length);
    if (length > 0)
        std::memset(data.Data(), 0, length);
    YULN::CMD::BLOB command(holder);
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t wanted = std::min(kChunkSize, length - offset);
        startOperation(command, kOpRead, nameSpace, key);
        command.PutRequest32(kDataAt, offset);
        command.PutRequest32(kDataAt + 4, wanted);
        command.PutRequestText(kDataAt + 8, kETagSize, ifMatch);
        status = runOperation(command, "Qmx::BLOB::Read");
        if (status != kSuccess) {
            data.Clear();
            return status;
        }
        const uint32_t got = command.GetResponse32(kResponseCountAt);
        // The header is subtracted only when the answer is longer than 16 bytes; otherwise the
        // unsigned result would wrap to a huge room and defeat the check below.
        const uint32_t room = command.ResponseLength() > kResponseDataAt
                                  ? command.ResponseLength() - kResponseDataAt
                                  : 0;
        // An empty chunk before the end would never finish; more than asked
        // or than arrived is a broken answer.
        if (got == 0 || got > wanted || got > room) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR,
                         "Qmx::BLOB::Read: Bad chunk at offset %lu (%lu bytes, %lu asked, %lu sent)\n",
                         static_cast<unsigned long>(offset), static_cast<unsigned long>(got),
                         static_cast<unsigned long>(wanted), static_cast<unsigned long>(room));
            data.Clear();
            return kTransactionFailed;
        }
        std::memcpy(data.Data() + offset, command.Response() + kResponseDataAt, got);
        offset += got;
    }
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Read: Read %lu bytes\n",
                 static_cast<unsigned long>(length));
    if (info) {
        *info = record;
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Read: ETag = \"%s\"\n", record.ETag);
    }
    return kSuccess;
}

namespace {
// Shared by Delete and Finalize, whose requests differ only in the operation number: both carry
// just the ETag condition at kDataAt.
uint32_t conditional(dwosrv::KvarChannel *holder, Operation operation, const char *name,
                     const char *nameSpace, const char *key, const char *ifMatch)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "%s: %s:%s (ifMatch = \"%s\")\n", name, shown(nameSpace),
                 shown(key), shown(ifMatch));
    if (!holder || !validName(nameSpace) || !validName(key))
        return BLOB::kInvalidArgument;
    YULN::CMD::BLOB command(holder);
    startOperation(command, operation, nameSpace, key);
    command.PutRequestText(kDataAt, kETagSize, ifMatch);
    return runOperation(command, name);
}
} // namespace

uint32_t BLOB::Delete(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                      const char *ifMatch)
{
    return conditional(holder, kOpDelete, "Qmx::BLOB::Delete", nameSpace, key, ifMatch);
}

uint32_t BLOB::Finalize(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                        const char *ifMatch)
{
    return conditional(holder, kOpFinalize, "Qmx::BLOB::Finalize", nameSpace, key, ifMatch);
}

// Collects the names page by page. A successful Execute marks the last page; a failed one with
// status kListMore marks a page with more behind it. On any failure names is emptied, so the
// caller gets the full list or nothing.
uint32_t BLOB::List(dwosrv::KvarChannel *holder, const char *nameSpace, dwosrv::StringList &names)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::List: %s\n", shown(nameSpace));
    names.Clear();
    if (!holder || !validName(nameSpace))
        return kInvalidArgument;
    YULN::CMD::LegacyBLOB command(holder);
    uint32_t first = 0;
    // Allows one repeat for each page, not for the whole list: it is cleared once a page arrives.
    // A second busy answer in a row is reported as a failure.
    bool retriedBusy = false;
    for (;;) {
        command.ClearPayload();
        command.Request()[8] = 7;
        command.PutRequest16(10, 25);
        command.PutRequestText(kListNamespaceAt, kListNamespaceSize, nameSpace);
        command.PutRequestText(28, 4, "/");
        // The number of names already received. If a first page holds 40 names and says more
        // follow, the second request carries 40.
        command.PutRequest32(32, first);
        const bool ok = command.Execute();
        const uint32_t status = command.CommandStatus();
        if (!ok && command.TransactionStatus() == 0 && status == kStatusBusy && !retriedBusy) {
            retriedBusy = true;
            dwosrv::GetKvarClock().SleepMs(kBusyWaitMs);
            continue;
        }
        // kListMore counts only when the transaction itself worked; after a failed transaction the
        // same number must not be taken for a good page.
        if (!ok && !(command.TransactionStatus() == 0 && status == kListMore)) {
            command.LogFailure("Qmx::BLOB::List");
            names.Clear();
            return TranslateStatus(command);
        }
        retriedBusy = false;
        const uint32_t received = command.ResponseLength();
        const uint32_t count = command.GetResponse32(kListCountAt);
        const uint32_t added =
            received > kListNamesAt
                ? appendNames(command.Response() + kListNamesAt, received - kListNamesAt, names)
                : 0;
        // The count of the last page isn't compared with its names, because no further request
        // depends on it.
        if (ok)
            return kSuccess;
        // More names follow: the next page starts after the ones counted here.
        // A count the text does not hold, or none at all, would loop or skip.
        if (count == 0 || count != added || first + count < first) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::List: Bad page (count %lu, %lu names)\n",
                         static_cast<unsigned long>(count), static_cast<unsigned long>(added));
            names.Clear();
            return kTransactionFailed;
        }
        first += count;
    }
}

// Sends a request of up to kChunkSize bytes inside the command and a longer one through a
// temporary BLOB. The answer comes back either way as well, and the processor's flag says which.
// Bad arguments return before response is touched; after that point a failure leaves it empty.
uint32_t BLOB::Redfish(dwosrv::KvarChannel *holder, const char *request, uint32_t length,
                       dwosrv::Buffer &response)
{
    if (!request || length == 0 || !holder)
        return kInvalidArgument;
    response.Clear();
    char responseKey[kGeneratedKeyLength + 1];
    char requestKey[kGeneratedKeyLength + 1] = {};
    // The response key is needed for every request, because the answer may come in a BLOB even if
    // the request was short.
    if (!generateKey(responseKey)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't generate a BLOB key\n");
        return kTransactionFailed;
    }
    YULN::CMD::BLOB command(holder);
    command.ClearPayload();
    command.PutRequest32(kOperationAt, kOpRedfish);
    command.PutRequestText(kRfResponseNsAt, kNamespaceSize, kVolatileNamespace);
    command.PutRequestText(kRfResponseKeyAt, kKeySize, responseKey);

    uint32_t status = kSuccess;
    bool requestBlob = false;
    bool responseBlob = false;
    bool transactionFailed = false;
    if (length <= kChunkSize) {
        command.PutRequest32(kRfInBlobAt, 0);
        command.PutRequest32(kRfLengthAt, length);
        command.PutRequestBytes(kRfTextAt, request, length);
    } else if (!generateKey(requestKey)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't generate a BLOB key\n");
        status = kTransactionFailed;
    } else {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Redfish: Creating request data BLOB: %s\n",
                     requestKey);
        status = Create(holder, kVolatileNamespace, requestKey);
        if (status != kSuccess) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't create request data BLOB\n");
        } else {
            // From here on the request BLOB exists and is removed afterwards,
            // even when writing it fails half way.
            requestBlob = true;
            status = Write(holder, kVolatileNamespace, requestKey, request, length);
            if (status != kSuccess)
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't write request data BLOB\n");
        }
        // These fields are filled in even when creating or writing the BLOB failed. That does no
        // harm, as the command is executed only while status is still kSuccess.
        command.PutRequest32(kRfInBlobAt, 1);
        command.PutRequestText(kRfTextAt, kNamespaceSize, kVolatileNamespace);
        command.PutRequestText(kRfRequestKeyAt, kKeySize, requestKey);
    }

    if (status == kSuccess) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Redfish: Sending request to Qmx\n");
        if (!command.Execute(kRedfishTimeoutMs)) {
            command.LogFailure("Qmx::BLOB::Redfish");
            status = TranslateStatus(command);
            // A refusal still proves that the processor handled the command, so a response BLOB
            // may exist. After a failed transaction its deletion isn't tried, while the request
            // BLOB, known to exist, is still deleted.
            transactionFailed = command.TransactionStatus() != 0;
            // The processor may have stored part of an answer before refusing.
            responseBlob = !transactionFailed;
        } else if (command.GetResponse32(kRfResponseInBlobAt) == 1) {
            // Set before the read, so the BLOB is deleted even when reading it fails.
            responseBlob = true;
            status = Read(holder, kVolatileNamespace, responseKey, response);
            if (status != kSuccess) {
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't read response data BLOB\n");
                response.Clear();
            }
        } else {
            const uint32_t announced = command.GetResponse32(kRfResponseLengthAt);
            const uint32_t received = command.ResponseLength() > kRfResponseTextAt
                                          ? command.ResponseLength() - kRfResponseTextAt
                                          : 0;
            // An answer of 120 bytes has room for 100 bytes of text after the 20-byte header, so
            // an announced 101 is refused rather than read past what arrived.
            if (announced > received) {
                DWOSRV_DEBUG(DEBUGLOG_ERROR,
                             "Qmx::BLOB::Redfish: Inline response of %lu bytes, %lu received\n",
                             static_cast<unsigned long>(announced),
                             static_cast<unsigned long>(received));
                status = kTransactionFailed;
            } else {
                response.Assign(command.Response() + kRfResponseTextAt, announced);
            }
        }
        if (status == kSuccess)
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::BLOB::Redfish: Received %lu byte response\n",
                         static_cast<unsigned long>(response.Length()));
    }

    // The clean-up must not hide the channel status of the exchange itself.
    const int lastStatus = holder->LastStatus();
    // Failed deletions are only logged: the result returned stays that of the exchange. Each
    // deletion runs a command on the same channel, so the status saved above is put back after
    // both.
    if (requestBlob && Delete(holder, kVolatileNamespace, requestKey) != kSuccess)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't delete request data BLOB\n");
    if (responseBlob && !transactionFailed &&
        Delete(holder, kVolatileNamespace, responseKey) != kSuccess)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::BLOB::Redfish: Can't delete response data BLOB\n");
    holder->SetLastStatus(lastStatus);
    return status;
}

} // namespace Qmx
