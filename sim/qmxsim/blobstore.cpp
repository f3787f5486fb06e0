/*
 * Answers BLOB commands and listing pages from a map of namespaces and keys in memory, mirrored to
 * a directory when one is set. A command takes the store's lock, passes the armed faults, and is
 * dispatched on its operation word; the operation then checks names, sizes and ETag conditions
 * before it changes memory and saves the change. The helpers take no lock and expect their caller
 * to hold it. The Redfish operation alone gives the lock up, while its handler runs. The `blob`
 * control command works on the same store and arms the faults.
 */
#include "blobstore.h"

#include "ctl.h"
#include "driver.h"
#include "processor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qmxsim {

namespace {

constexpr size_t kHeader = 8;
// Bounds the data of one Write, Read or inline Redfish request, so larger contents travel in
// several commands, each with its own offset.
constexpr size_t kChunk = 3820;
constexpr size_t kInfoSize = 368;
constexpr size_t kInfoETagAt = 100;
// Includes the closing 0, so an ETag has at most 63 characters.
constexpr size_t kTagSize = 64;
constexpr size_t kNameSpaceSize = 16;
constexpr size_t kKeySize = 32;
// Largest plain answer that still fits a protected packet (48 bytes more).
constexpr size_t kMaxAnswer = 4048;
constexpr size_t kMaxBlob = 48u * 1024 * 1024;
constexpr size_t kMaxStore = 512u * 1024 * 1024;
// A Redfish reply of up to this size goes back inside the answer; one byte more and it is stored
// as a BLOB.
constexpr size_t kInlineResponseLimit = 3820;
// Stands for the listing command among the BLOB operations of a fault.
constexpr uint32_t kListOperation = 100;

struct Blob
{
    // Kept as the creator sent it, its ETag field included. That field goes stale after a write
    // with a new ETag; etag holds the current one and opGetInfo puts it in the answer.
    Bytes info = Bytes(kInfoSize, 0);
    Bytes data;
    std::string etag;
    std::string previousEtag; // before the write sequence that set etag
    // Once set, writes and a new Create of the key are refused; reading and deleting still work.
    bool finalized = false;
};

// Malformed answers a broken processor could give, each for a number of
// answers of its kind.
enum class Malform {
    None,
    EmptyChunk, // a Read answer of 0 bytes
    LongChunk,  // a Read answer of more bytes than asked
    ShortData,  // a Read count of 32 bytes more than the answer carries
    InlineLong, // an inline Redfish length of 32 bytes more than carried
    ZeroPage,   // a listing page "more follow" with no names
};

struct Store
{
    std::mutex mutex;
    // A namespace exists only while it holds a BLOB: removeBlob drops it with the last one, and
    // `clear` counts on never meeting an empty one.
    std::map<std::string, std::map<std::string, Blob>> spaces;
    // Empty means that the store lives in memory only, and the save functions then do nothing.
    std::string directory;
    // The sum of all data sizes. Whatever adds, grows or removes a BLOB must keep it right, since
    // storeData checks kMaxStore against it.
    size_t bytes = 0;
    // Faults: the next commands answer this status / nothing / busy.
    uint32_t forcedStatus = 0;
    long forcedCount = 0;
    long silentCount = 0;
    long listBusyCount = 0;
    size_t pageSize = 64;
    long failAtCountdown = 0; // the command that many from now answers failAtStatus
    uint32_t failAtStatus = 0;
    // Of one operation, the command that many of its kind from now and the
    // failOpTimes - 1 after it answer failOpStatus.
    uint32_t failOpOperation = 0;
    long failOpCountdown = 0;
    long failOpTimes = 0;
    uint32_t failOpStatus = 0;
    Malform malform = Malform::None;
    long malformCount = 0;
    long inlineRequests = 0, blobRequests = 0, blobResponses = 0, inlineResponses = 0;
    // "read NS KEY" for each read command, "list NS" for each listing's first
    // page, in arrival order, for `blob log`.
    std::vector<std::string> accessLog;
    HttpHandler http;
};

bool loadDirectory(Store &s, const std::string &directory, std::string *error);

// Loaded on first use, so the store needs no start-up call.
Store &store()
{
    static Store instance;
    static std::once_flag loaded;
    // The lambda hands over the instance itself, and the loading code must not call store(): that
    // would wait on the same once flag and hang. If loading fails the store works in memory only.
    std::call_once(loaded, [] {
        const std::string state = stateDirectory();
        loadDirectory(instance, state.empty() ? std::string() : state + "/blobs", nullptr);
    });
    return instance;
}

// A NUL-terminated text inside a fixed field of the request.
std::string fieldText(const Bytes &request, size_t at, size_t size)
{
    // Short requests are cut off here and not read past their end. A field that is missing
    // altogether reads as empty text, which for an ETag condition means no condition.
    if (at >= request.size())
        return {};
    size = std::min(size, request.size() - at);
    const char *start = reinterpret_cast<const char *>(request.data() + at);
    return std::string(start, strnlen(start, size));
}

// Names come from requests and may hold bytes that don't suit a file name. In hex each byte
// becomes two digits, so "ab" turns into 6162, and unhex gets the name back when loading.
std::string hexName(const std::string &name)
{
    return toHex(reinterpret_cast<const uint8_t *>(name.data()), name.size());
}

bool nameOk(const std::string &name)
{
    // A listing joins its names with '/', so a name containing one could not be told from two.
    return !name.empty() && name.find('/') == std::string::npos;
}

// --- persistence: <dir>/<hex namespace>/<hex key>.data and .meta ----------

std::string blobPath(const std::string &space, const std::string &key, const char *suffix)
{
    return store().directory + "/" + hexName(space) + "/" + hexName(key) + suffix;
}

bool writeWhole(const std::string &path, const uint8_t *bytes, size_t size)
{
    // Writes a second file and renames it over the first, so the path holds either the old content
    // or the complete new one, also when a write fails halfway.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += size_t(n);
    }
    // A write error may show up only at close, so a failed close must stop the rename as well.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void saveMeta(const std::string &space, const std::string &key, const Blob &blob)
{
    Store &s = store();
    if (s.directory.empty())
        return;
    ::mkdir((s.directory + "/" + hexName(space)).c_str(), 0700);
    // The file is the 368 bytes of info, one byte for finalized, and two ETag fields of 64: 497
    // bytes. loadSpace accepts exactly this size, so the two must change together.
    Bytes meta = blob.info;
    meta.push_back(blob.finalized ? 1 : 0);
    for (const std::string *tag : {&blob.etag, &blob.previousEtag}) {
        Bytes field(kTagSize, 0);
        // The copy stops at 63 characters, so the field always ends in a 0 for fieldText to find.
        std::memcpy(field.data(), tag->data(), std::min(tag->size(), kTagSize - 1));
        meta.insert(meta.end(), field.begin(), field.end());
    }
    writeWhole(blobPath(space, key, ".meta"), meta.data(), meta.size());
}

// Writes only the bytes from offset to offset + count, so saving a chunk doesn't rewrite a large
// file. The range must already be in blob.data. A truncating call with a count of 0 leaves an
// empty file.
void saveData(const std::string &space, const std::string &key, const Blob &blob, size_t offset,
              size_t count, bool truncate)
{
    Store &s = store();
    if (s.directory.empty())
        return;
    ::mkdir((s.directory + "/" + hexName(space)).c_str(), 0700);
    const std::string path = blobPath(space, key, ".data");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
    if (fd < 0)
        return;
    // A short write counts as failed, too. It is only logged: the copy in memory stays as it is
    // and goes on answering commands.
    if (count > 0 && ::pwrite(fd, blob.data.data() + offset, count, off_t(offset)) != ssize_t(count))
        Driver::log("blob: can't save " + path);
    ::close(fd);
}

// The .meta file goes first because loading looks for those; a .data file left alone is ignored.
void forget(const std::string &space, const std::string &key)
{
    if (store().directory.empty())
        return;
    ::unlink(blobPath(space, key, ".meta").c_str());
    ::unlink(blobPath(space, key, ".data").c_str());
}

bool readWhole(const std::string &path, Bytes &bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(fd);
    // The loop ends with 0 at the end of the file and a negative number on an error, so a partly
    // read file counts as failed although bytes holds its beginning.
    return n == 0;
}

bool unhex(const std::string &text, std::string &name)
{
    Bytes bytes;
    if (!fromHex(text, &bytes))
        return false;
    name.assign(bytes.begin(), bytes.end());
    return true;
}

// Finds BLOBs by their .meta files and skips whatever doesn't decode or has the wrong size, so one
// bad file doesn't stop the others from loading.
void loadSpace(Store &s, const std::string &hexSpace)
{
    std::string space;
    if (!unhex(hexSpace, space))
        return;
    DIR *dir = ::opendir((s.directory + "/" + hexSpace).c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        const size_t dot = file.rfind(".meta");
        std::string key;
        // The name must end in ".meta". A left-over "6162.meta.tmp" has it at 4, and 4 + 5 is not
        // its length, so it is passed over.
        if (dot == std::string::npos || dot + 5 != file.size() || !unhex(file.substr(0, dot), key))
            continue;
        Bytes meta;
        Blob blob;
        const std::string base = s.directory + "/" + hexSpace + "/" + file.substr(0, dot);
        if (!readWhole(base + ".meta", meta) || meta.size() != kInfoSize + 1 + 2 * kTagSize)
            continue;
        // Missing or unreadable data gives an empty BLOB that keeps its info and ETag.
        if (!readWhole(base + ".data", blob.data))
            blob.data.clear();
        blob.info.assign(meta.begin(), meta.begin() + kInfoSize);
        blob.finalized = meta[kInfoSize] != 0;
        blob.etag = fieldText(meta, kInfoSize + 1, kTagSize);
        blob.previousEtag = fieldText(meta, kInfoSize + 1 + kTagSize, kTagSize);
        // Must come before the move in the next line, which takes the data away.
        s.bytes += blob.data.size();
        s.spaces[space][key] = std::move(blob);
    }
    ::closedir(dir);
}

// Replaces the content in memory with that of the directory and leaves the files of the previous
// directory as they are. After a failure the store is empty and in memory only.
bool loadDirectory(Store &s, const std::string &directory, std::string *error)
{
    s.spaces.clear();
    s.bytes = 0;
    s.directory = directory;
    if (directory.empty())
        return true;
    // Creates one missing level above the directory, enough for "STATE/blobs" when STATE doesn't
    // exist yet. An error here shows up in the next mkdir.
    const size_t slash = directory.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ::mkdir(directory.substr(0, slash).c_str(), 0700);
    // An existing path is fine at this point; if it isn't a directory, opendir fails below.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "can't create " + directory + ": " + std::strerror(errno);
        s.directory.clear();
        return false;
    }
    DIR *dir = ::opendir(directory.c_str());
    if (!dir) {
        if (error)
            *error = "can't read " + directory + ": " + std::strerror(errno);
        s.directory.clear();
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        // Skips "." and ".."; the hex names of namespaces never start with a dot.
        if (entry->d_name[0] != '.')
            loadSpace(s, entry->d_name);
    }
    ::closedir(dir);
    return true;
}

// --- operations ------------------------------------------------------------

Blob *find(const std::string &space, const std::string &key)
{
    // Uses find and not the [] operator, so asking for an unknown BLOB doesn't leave an empty
    // namespace behind.
    auto spaceIt = store().spaces.find(space);
    if (spaceIt == store().spaces.end())
        return nullptr;
    auto it = spaceIt->second.find(key);
    return it == spaceIt->second.end() ? nullptr : &it->second;
}

// Takes copies: callers may pass the store's own map keys.
void removeBlob(std::string space, std::string key)
{
    Store &s = store();
    auto spaceIt = s.spaces.find(space);
    if (spaceIt == s.spaces.end())
        return;
    auto it = spaceIt->second.find(key);
    if (it == spaceIt->second.end())
        return;
    // The size has to be taken off the total while the BLOB still exists.
    s.bytes -= it->second.data.size();
    spaceIt->second.erase(it);
    if (spaceIt->second.empty())
        s.spaces.erase(spaceIt);
    forget(space, key);
}

// An empty condition always holds.
bool matches(const Blob &blob, const std::string &ifMatch)
{
    return ifMatch.empty() || ifMatch == blob.etag;
}

// Starts from nothing: an earlier BLOB of the key goes with its data, ETags and finalized flag, so
// a caller that must respect them checks first. info may be null for all zeros, otherwise it must
// point at 368 bytes. The reference is good until the key is removed.
Blob &createBlob(const std::string &space, const std::string &key, const uint8_t *info)
{
    removeBlob(space, key);
    Blob &blob = store().spaces[space][key];
    if (info)
        std::memcpy(blob.info.data(), info, kInfoSize);
    // The first ETag comes out of the info block. A block without one, and so a null info, gets
    // eight zeros in its place.
    blob.etag = fieldText(blob.info, kInfoETagAt, kTagSize);
    if (blob.etag.empty())
        blob.etag = "00000000";
    saveMeta(space, key, blob);
    // Truncates, so that a .data file left over from before can't lend its bytes to the new BLOB.
    saveData(space, key, blob, 0, 0, true);
    return blob;
}

// Checks both limits before it changes anything, so a refused write leaves the BLOB and the total
// as they were.
uint32_t storeData(const std::string &space, const std::string &key, Blob &blob, size_t offset,
                   const uint8_t *bytes, size_t count)
{
    Store &s = store();
    const size_t end = offset + count;
    // Only bytes beyond the present end count against the store. Writing 20 bytes at offset 90 of
    // a 100-byte BLOB ends at 110 and grows it by 10.
    const size_t growth = end > blob.data.size() ? end - blob.data.size() : 0;
    if (end > kMaxBlob || s.bytes + growth > kMaxStore)
        return kBlobFull;
    if (growth > 0)
        blob.data.resize(end);
    s.bytes += growth;
    std::copy(bytes, bytes + count, blob.data.begin() + long(offset));
    saveData(space, key, blob, offset, count, false);
    return kBlobOk;
}

bool isKeepETagMarker(const Bytes &request, size_t at)
{
    // Covers bytes 0 to 62; the last one is tested on its own below. The caller must have made
    // sure that all 64 bytes are in the request.
    for (size_t i = 0; i + 1 < kTagSize; ++i) {
        if (request[at + i] != 0xFF)
            return false;
    }
    return request[at + kTagSize - 1] == 0;
}

Bytes opCreate(const Bytes &request, const std::string &space, const std::string &key)
{
    // The info block fills bytes 60 to 427 and the condition follows at 428, so 492 bytes are the
    // least that can be read.
    if (request.size() < 428 + kTagSize)
        return answerFor(request, 12, kBlobBadRequest);
    const std::string ifNoneMatch = fieldText(request, 428, kTagSize);
    // A "*" refuses any existing BLOB, an ETag only one that has this ETag. With neither, an
    // existing BLOB is replaced unless it is finalized.
    if (const Blob *existing = find(space, key)) {
        if (ifNoneMatch == "*" || (!ifNoneMatch.empty() && ifNoneMatch == existing->etag))
            return answerFor(request, 12, kBlobExists);
        if (existing->finalized)
            return answerFor(request, 12, kBlobFinalized);
    }
    createBlob(space, key, request.data() + 60);
    return answerFor(request, 12, kBlobOk);
}

Bytes opWrite(const Bytes &request, const std::string &space, const std::string &key)
{
    Blob *blob = find(space, key);
    if (!blob)
        return answerFor(request, 12, kBlobNotFound);
    const uint32_t offset = get32(request, 124);
    const uint32_t count = get32(request, 128);
    // An offset equal to the size appends, a larger one would leave a hole and is refused. The
    // data starts at 196, behind the two ETag fields at 60 and 132.
    if (count > kChunk || request.size() < 196 + size_t(count) || offset > blob->data.size())
        return answerFor(request, 12, kBlobBadRequest);
    if (blob->finalized)
        return answerFor(request, 12, kBlobFinalized);
    const std::string ifMatch = fieldText(request, 60, kTagSize);
    // No new ETag is exactly 63 bytes of 0xFF and a 0; an all-zero field is an
    // empty new ETag, and anything else starting with 0xFF is malformed.
    const bool keepTag = isKeepETagMarker(request, 132);
    if (!keepTag && request[132] == 0xFF)
        return answerFor(request, 12, kBlobBadRequest);
    const std::string newTag = keepTag ? std::string() : fieldText(request, 132, kTagSize);
    // Later chunks of one write carry the ETag the first chunk replaced.
    const bool continuing = offset > 0 && !keepTag && blob->etag == newTag && blob->previousEtag == ifMatch;
    // Say the BLOB has ETag A and a client writes two chunks with condition A and new ETag B. The
    // first one matches and sets etag to B and previousEtag to A. The second no longer matches,
    // but its offset is above 0, its new ETag is the current one and its condition the previous
    // one, so it goes through.
    if (!matches(*blob, ifMatch) && !continuing)
        return answerFor(request, 12, kBlobConditionFailed);
    const uint32_t status = storeData(space, key, *blob, offset, request.data() + 196, count);
    if (status != kBlobOk)
        return answerFor(request, 12, status);
    // Skipped when the ETag is already in place. Otherwise a second chunk would overwrite
    // previousEtag with the new ETag, and the third chunk would fail its condition.
    if (!keepTag && blob->etag != newTag) {
        blob->previousEtag = blob->etag;
        blob->etag = newTag;
    }
    saveMeta(space, key, *blob);
    return answerFor(request, 12, kBlobOk);
}

Bytes opGetInfo(const Bytes &request, const Blob &blob)
{
    Bytes answer = answerFor(request, 16 + kInfoSize, kBlobOk);
    put32(answer, 12, uint32_t(blob.data.size()));
    std::copy(blob.info.begin(), blob.info.end(), answer.begin() + 16);
    // Clears the whole field first, so a current ETag that is shorter than the creator's doesn't
    // end in the rest of the old one.
    std::fill(answer.begin() + 16 + kInfoETagAt, answer.begin() + 16 + kInfoETagAt + kTagSize, 0);
    std::memcpy(answer.data() + 16 + kInfoETagAt, blob.etag.data(), std::min(blob.etag.size(), kTagSize - 1));
    return answer;
}

// Uses up one malformed answer, but only if the armed kind is the one asked for; answers of other
// kinds don't count. After the last one the kind goes back to None.
bool takeMalform(Malform kind)
{
    Store &s = store();
    if (s.malform != kind || s.malformCount <= 0)
        return false;
    if (--s.malformCount == 0)
        s.malform = Malform::None;
    return true;
}

// Changes a finished Read answer and sets the length in its first two bytes to the new size each
// time, so the packet itself stays well formed. At most one kind applies, since only one is armed.
Bytes malformRead(Bytes answer, uint32_t wanted)
{
    const uint32_t count = get32(answer, 12);
    if (takeMalform(Malform::EmptyChunk)) {
        answer.resize(16);
        put16(answer, 0, 16);
        put32(answer, 12, 0);
    } else if (takeMalform(Malform::LongChunk)) {
        // For 100 bytes wanted, the answer becomes 16 + 100 + 16 = 132 bytes and claims 116 of
        // data. Bytes that the BLOB didn't supply are 0xEE.
        answer.resize(16 + size_t(wanted) + 16, 0xEE);
        put16(answer, 0, uint16_t(answer.size()));
        // The size test comes first so that an answer too small to shorten doesn't use up the
        // fault. With 100 bytes of data, 68 are sent while the count still says 100.
        put32(answer, 12, wanted + 16);
    } else if (count > 32 && takeMalform(Malform::ShortData)) {
        answer.resize(answer.size() - 32);
        put16(answer, 0, uint16_t(answer.size()));
    }
    return answer;
}

Bytes opRead(const Bytes &request, const Blob &blob)
{
    const uint32_t offset = get32(request, 60);
    const uint32_t wanted = get32(request, 64);
    // Reading at the very end is valid and gives 0 bytes, so a client can read until nothing
    // comes.
    if (wanted > kChunk || offset > blob.data.size())
        return answerFor(request, 12, kBlobBadRequest);
    // A client that sends the ETag of its first chunk with the later ones learns here if the BLOB
    // changed in between.
    if (!matches(blob, fieldText(request, 68, kTagSize)))
        return answerFor(request, 12, kBlobConditionFailed);
    // With 4000 bytes stored and 3820 wanted, offset 0 gives 3820 bytes and offset 3820 the
    // remaining 180.
    const size_t count = std::min<size_t>(wanted, blob.data.size() - offset);
    Bytes answer = answerFor(request, 16 + count, kBlobOk);
    put32(answer, 12, uint32_t(count));
    std::copy(blob.data.begin() + long(offset), blob.data.begin() + long(offset + count), answer.begin() + 16);
    return malformRead(answer, wanted);
}

// Takes the request text from the packet or from a BLOB, passes it to the handler, and returns the
// reply in the answer or as a new BLOB, depending on its size. Must be entered with the lock held
// and returns with it held, but other commands may run in between.
Bytes opRedfish(const Bytes &request, std::unique_lock<std::mutex> &lock)
{
    Store &s = store();
    const bool inBlob = get32(request, 12) == 1;
    const std::string responseSpace = fieldText(request, 16, kNameSpaceSize);
    const std::string responseKey = fieldText(request, 32, kKeySize);
    std::string text;
    if (inBlob) {
        const Blob *source = find(fieldText(request, 68, kNameSpaceSize), fieldText(request, 84, kKeySize));
        if (!source)
            return answerFor(request, 12, kBlobNotFound);
        // A copy, because the source BLOB can be changed or removed while the handler runs without
        // the lock.
        text.assign(source->data.begin(), source->data.end());
        ++s.blobRequests;
    } else {
        const uint32_t length = get32(request, 64);
        if (length > kChunk || request.size() < 68 + size_t(length))
            return answerFor(request, 12, kBlobBadRequest);
        text.assign(request.begin() + 68, request.begin() + 68 + long(length));
        ++s.inlineRequests;
    }
    // The service may hold a request a long time: the store's other users go on.
    const HttpHandler http = s.http;
    // From here to lock.lock() only the local copies may be used. The BLOB pointer found above
    // must not be used again even afterwards.
    lock.unlock();
    // With no handler set, the request text comes back as the reply.
    const std::string reply = http ? http(text) : text;
    lock.lock();
    // The service dropped the request: the processor never answers it.
    if (reply.empty())
        return {};
    if (reply.size() <= kInlineResponseLimit) {
        ++s.inlineResponses;
        Bytes answer = answerFor(request, 20 + reply.size(), kBlobOk);
        // Word 12 tells where the reply is: 0 for inline, with its length in word 16, and 1 for
        // the response BLOB.
        put32(answer, 12, 0);
        // Under the InlineLong fault a reply of 100 bytes is announced as 132, while the packet
        // carries 100.
        put32(answer, 16, uint32_t(reply.size()) + (takeMalform(Malform::InlineLong) ? 32 : 0));
        std::copy(reply.begin(), reply.end(), answer.begin() + 20);
        return answer;
    }
    // The names for the response BLOB are checked only when one is needed, so a short reply
    // succeeds without them.
    if (!nameOk(responseSpace) || !nameOk(responseKey))
        return answerFor(request, 12, kBlobBadRequest);
    Blob &blob = createBlob(responseSpace, responseKey, nullptr);
    const uint32_t status = storeData(responseSpace, responseKey, blob, 0,
                                      reinterpret_cast<const uint8_t *>(reply.data()), reply.size());
    // Takes the newly created BLOB away again, so that a full store doesn't leave an empty one
    // that looks like a response.
    if (status != kBlobOk) {
        removeBlob(responseSpace, responseKey);
        return answerFor(request, 12, status);
    }
    ++s.blobResponses;
    Bytes answer = answerFor(request, 20, kBlobOk);
    put32(answer, 12, 1);
    return answer;
}

// One line per command for `ctl log`: "blob OP NS KEY" (writes add
// OFFSET+LENGTH, Redfish says inline or blob).
void logOperation(const Bytes &request, uint32_t operation)
{
    std::string line = "blob " + std::to_string(operation);
    if (operation == 7) {
        line += get32(request, 12) == 1 ? " blob" : " inline";
    } else {
        line += " " + fieldText(request, 12, kNameSpaceSize) + " " + fieldText(request, 28, kKeySize);
        if (operation == 2)
            line += " " + std::to_string(get32(request, 124)) + "+" + std::to_string(get32(request, 128));
    }
    Driver::log(line);
    // A read from its first byte, also one a fault then refuses.
    if (operation == 4 && request.size() >= 64 && get32(request, 60) == 0)
        store().accessLog.push_back("read " + fieldText(request, 12, kNameSpaceSize) + " " +
                                    fieldText(request, 28, kKeySize));
}

// Takes one of a fault's remaining uses.
bool take(long &count)
{
    if (count <= 0)
        return false;
    --count;
    return true;
}

// Whether this command of operation is one that failop makes fail.
bool takeFailOp(uint32_t operation)
{
    // For "failop write 3 208 2" the first two writes bring the countdown from 3 to 1 and pass.
    // The third and fourth find it at 1, use up the two times and fail; the fifth passes again.
    Store &s = store();
    if (operation != s.failOpOperation || s.failOpTimes <= 0)
        return false;
    if (s.failOpCountdown > 1) {
        --s.failOpCountdown;
        return false;
    }
    --s.failOpTimes;
    return true;
}

} // namespace

Bytes answerFor(const Bytes &request, size_t length, uint32_t status)
{
    // Each answer has at least the 12 bytes up to the end of the status word. The rest starts as
    // zeros, so callers fill in only what differs.
    length = std::max(length, size_t(12));
    Bytes answer(length, 0);
    put16(answer, 0, uint16_t(length));
    // Bytes 2 to 6 are repeated from the request; the size test lets even an empty request be
    // answered.
    for (size_t i = 2; i < 7 && i < request.size(); ++i)
        answer[i] = request[i];
    put32(answer, 8, status);
    return answer;
}

void setHttpHandler(HttpHandler handler)
{
    // A request already in the old handler keeps its own copy and finishes with it.
    std::lock_guard<std::mutex> lock(store().mutex);
    store().http = std::move(handler);
}

bool setBlobDirectory(const std::string &directory, std::string *error)
{
    // The first call of store() loads the default directory; the one given here then replaces it.
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return loadDirectory(s, directory, error);
}

Bytes answerBlobCommand(const Bytes &request)
{
    Store &s = store();
    std::unique_lock<std::mutex> lock(s.mutex);
    // These three faults come before the request is looked at, so a command they catch isn't
    // logged. They also hide from each other: a silenced command counts neither for the forced
    // status nor for failat.
    if (take(s.silentCount))
        return {};
    if (take(s.forcedCount))
        return answerFor(request, 12, s.forcedStatus);
    // Counts down to 0 once and is then off: with N = 1 the very next command fails, with N = 3
    // the third.
    if (s.failAtCountdown > 0 && --s.failAtCountdown == 0)
        return answerFor(request, 12, s.failAtStatus);
    if (request.size() < 60)
        return answerFor(request, 12, kBlobBadRequest);
    const uint32_t operation = get32(request, 8);
    // Logged before failop is tried, so the log also shows the commands that it refuses.
    logOperation(request, operation);
    if (takeFailOp(operation))
        return answerFor(request, 12, s.failOpStatus);
    // Must come before the name checks: this operation keeps other fields at bytes 12 and 28,
    // where the others have namespace and key.
    if (operation == 7)
        return opRedfish(request, lock);
    const std::string space = fieldText(request, 12, kNameSpaceSize);
    const std::string key = fieldText(request, 28, kKeySize);
    if (!nameOk(space) || !nameOk(key))
        return answerFor(request, 12, kBlobBadRequest);
    if (operation == 1)
        return opCreate(request, space, key);
    if (operation == 2)
        return opWrite(request, space, key);
    Blob *blob = find(space, key);
    // Tested before the lookup result is used, so an unknown operation is a bad request whether or
    // not the BLOB exists.
    if (operation < 3 || operation > 6)
        return answerFor(request, 12, kBlobBadRequest);
    if (!blob)
        return answerFor(request, 12, kBlobNotFound);
    switch (operation) {
    case 3:
        return opGetInfo(request, *blob);
    case 4:
        return opRead(request, *blob);
    case 5:
        if (!matches(*blob, fieldText(request, 60, kTagSize)))
            return answerFor(request, 12, kBlobConditionFailed);
        removeBlob(space, key);
        return answerFor(request, 12, kBlobOk);
    // Only operation 6 gets here. Finalizing a BLOB a second time succeeds and changes nothing.
    default:
        if (!matches(*blob, fieldText(request, 60, kTagSize)))
            return answerFor(request, 12, kBlobConditionFailed);
        blob->finalized = true;
        saveMeta(space, key, *blob);
        return answerFor(request, 12, kBlobOk);
    }
}

// Returns one page of a namespace's names in key order, joined by '/' and closed by a 0. The
// client passes the number of names it already has as first. Nothing is kept between pages.
Bytes answerBlobListing(const Bytes &request)
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (take(s.listBusyCount))
        return answerFor(request, 44, kBlobBusy);
    if (request.size() < 36 || request[8] != 7)
        return answerFor(request, 44, kBlobBadRequest);
    const std::string space = fieldText(request, 16, 12);
    const uint32_t first = get32(request, 32);
    Driver::log("bloblist " + space + " " + std::to_string(first));
    if (first == 0)
        s.accessLog.push_back("list " + space);
    if (takeFailOp(kListOperation))
        return answerFor(request, 44, s.failOpStatus);
    // Word 40, the count, stays 0 and the text is only its closing 0, yet the status promises
    // more.
    if (takeMalform(Malform::ZeroPage))
        return answerFor(request, 45, kBlobMore);
    std::string names;
    uint32_t count = 0;
    uint32_t index = 0;
    bool more = false;
    const auto spaceIt = s.spaces.find(space);
    if (spaceIt != s.spaces.end()) {
        for (const auto &entry : spaceIt->second) {
            // With 100 names and pages of 64, first = 0 gives 64 names and kBlobMore, first = 64
            // gives the other 36 and kBlobOk.
            if (index++ < first)
                continue;
            // Leaves 4048 - 44 - 1 = 4003 bytes for names, after the header and the closing 0. The
            // + 1 in the test stands for the separator.
            const size_t room = kMaxAnswer - 44 - 1;
            if (count == s.pageSize || names.size() + entry.first.size() + 1 > room) {
                more = true;
                break;
            }
            names += (count ? "/" : "") + entry.first;
            ++count;
        }
    }
    // An unknown namespace, or a first beyond the last name, gives an empty page with kBlobOk and
    // not an error.
    Bytes answer = answerFor(request, 44 + names.size() + 1, more ? kBlobMore : kBlobOk);
    put32(answer, 40, count);
    std::copy(names.begin(), names.end(), answer.begin() + 44);
    return answer;
}

// --- control ----------------------------------------------------------------

namespace {
CtlReply blobKeys(const std::string &space)
{
    std::string text;
    const auto it = store().spaces.find(space);
    if (it != store().spaces.end())
        for (const auto &entry : it->second)
            text += entry.first + "\n";
    return CtlReply::ok(text);
}

// "failop write 3 208 [TIMES]": the third Write command from now (and the
// TIMES - 1 Write commands after it) answer 208, store full; create, write,
// info, read, delete, finalize, redfish and the listing's pages count apart.
CtlReply failOperation(Store &s, const CtlArgs &args)
{
    static const std::map<std::string, uint32_t> operations = {
        {"create", 1}, {"write", 2}, {"info", 3}, {"read", 4}, {"delete", 5}, {"finalize", 6}, {"redfish", 7}, {"list", kListOperation}};
    // The caller has checked that there are 5 or 6 arguments, so args[2] to args[4] can be read.
    const auto operation = operations.find(args[2]);
    long count = 0;
    long status = 0;
    long times = 1;
    if (operation == operations.end() || !ctlNumber(args[3], 0, 1000000, &count) ||
        !ctlNumber(args[4], 0, 0xFFFFFFFFL, &status) ||
        (args.size() == 6 && !ctlNumber(args[5], 1, 1000000, &times)))
        return CtlReply::fail(
            "usage: blob failop create|write|info|read|delete|finalize|redfish|list N CODE [TIMES] (N 0: off)");
    s.failOpOperation = operation->second;
    s.failOpCountdown = count;
    // N = 0 leaves no times, which switches the fault off. There is only one such fault: a new one
    // replaces the last, also for a different operation.
    s.failOpTimes = count > 0 ? times : 0;
    s.failOpStatus = uint32_t(status);
    return CtlReply::ok();
}
} // namespace

QMXSIM_CTL(blob, "blob",
           "dir PATH | keys NS | log [clear] | volatile | etag NS KEY | put NS KEY FILE | get NS KEY FILE | remove NS KEY | "
           "clear | status CODE COUNT | failat N CODE | failop OP N CODE [TIMES] | silent COUNT | listbusy COUNT | pagesize N | stats | "
           "malform emptychunk|longchunk|shortdata|inlinelong|zeropage|none COUNT"
           "  - the BLOB store and its faults")
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Each branch below also tests its number of arguments, so a missing word or a wrong count
    // falls through to the usage text at the end.
    const std::string what = args.size() > 1 ? args[1] : "";
    long number = 0;
    if (what == "dir" && args.size() == 3) {
        std::string error;
        return loadDirectory(s, args[2], &error) ? CtlReply::ok() : CtlReply::fail(error);
    }
    if (what == "keys" && args.size() == 3)
        return blobKeys(args[2]);
    if (what == "log" && args.size() == 2) {
        std::string text;
        for (const std::string &line : s.accessLog)
            text += line + "\n";
        return CtlReply::ok(text);
    }
    if (what == "log" && args.size() == 3 && args[2] == "clear") {
        s.accessLog.clear();
        return CtlReply::ok();
    }
    if (what == "volatile" && args.size() == 2)
        return blobKeys("volatile");
    if (what == "etag" && args.size() == 4) {
        const Blob *blob = find(args[2], args[3]);
        return blob ? CtlReply::ok(blob->etag) : CtlReply::fail("no such BLOB");
    }
    if (what == "put" && args.size() == 5) {
        Bytes bytes;
        // A name of 15 and a key of 31 characters still leave room for a closing 0 in the 16 and
        // 32 bytes that a command has for them.
        if (!nameOk(args[2]) || !nameOk(args[3]) || args[2].size() > 15 || args[3].size() > 31)
            return CtlReply::fail("bad namespace or key");
        // Read before the BLOB is created, so a file that can't be read leaves an existing BLOB as
        // it was.
        if (!readWhole(args[4], bytes))
            return CtlReply::fail("can't read " + args[4]);
        Blob &blob = createBlob(args[2], args[3], nullptr);
        if (storeData(args[2], args[3], blob, 0, bytes.data(), bytes.size()) != kBlobOk)
            return CtlReply::fail("store full");
        return CtlReply::ok();
    }
    if (what == "get" && args.size() == 5) {
        const Blob *blob = find(args[2], args[3]);
        if (!blob)
            return CtlReply::fail("no such BLOB");
        return writeWhole(args[4], blob->data.data(), blob->data.size()) ? CtlReply::ok()
                                                                         : CtlReply::fail("can't write " + args[4]);
    }
    if (what == "remove" && args.size() == 4) {
        removeBlob(args[2], args[3]);
        return CtlReply::ok();
    }
    if (what == "clear" && args.size() == 2) {
        // Removes one BLOB at a time so that its files and its share of the total go too. The
        // inner begin() is valid because no namespace is ever empty.
        while (!s.spaces.empty())
            removeBlob(s.spaces.begin()->first, s.spaces.begin()->second.begin()->first);
        return CtlReply::ok();
    }
    if (what == "status" && args.size() == 4 && ctlNumber(args[2], 0, 0xFFFFFFFFL, &number)) {
        s.forcedStatus = uint32_t(number);
        return ctlNumber(args[3], 0, 1000000, &s.forcedCount) ? CtlReply::ok() : CtlReply::fail("bad count");
    }
    if (what == "failat" && args.size() == 4 && ctlNumber(args[3], 0, 0xFFFFFFFFL, &number)) {
        s.failAtStatus = uint32_t(number);
        return ctlNumber(args[2], 1, 1000000, &s.failAtCountdown) ? CtlReply::ok() : CtlReply::fail("bad count");
    }
    if (what == "failop" && (args.size() == 5 || args.size() == 6))
        return failOperation(s, args);
    if (what == "silent" && args.size() == 3)
        return ctlNumber(args[2], 0, 1000000, &s.silentCount) ? CtlReply::ok() : CtlReply::fail("bad count");
    if (what == "listbusy" && args.size() == 3)
        return ctlNumber(args[2], 0, 1000000, &s.listBusyCount) ? CtlReply::ok() : CtlReply::fail("bad count");
    // At least 1: a page of 0 names would answer "more" for ever, and a client could never get on.
    if (what == "pagesize" && args.size() == 3 && ctlNumber(args[2], 1, 100000, &number)) {
        s.pageSize = size_t(number);
        return CtlReply::ok();
    }
    if (what == "malform" && args.size() == 4) {
        static const std::map<std::string, Malform> kinds = {
            {"none", Malform::None},           {"emptychunk", Malform::EmptyChunk},
            {"longchunk", Malform::LongChunk}, {"shortdata", Malform::ShortData},
            {"inlinelong", Malform::InlineLong}, {"zeropage", Malform::ZeroPage}};
        const auto kind = kinds.find(args[2]);
        if (kind == kinds.end() || !ctlNumber(args[3], 0, 1000000, &s.malformCount))
            return CtlReply::fail("usage: blob malform emptychunk|longchunk|shortdata|inlinelong|zeropage|none COUNT");
        // Replaces the kind armed before, so two kinds are never active together.
        s.malform = kind->second;
        return CtlReply::ok();
    }
    if (what == "stats" && args.size() == 2)
        return CtlReply::ok("inline " + std::to_string(s.inlineRequests) + "\nrequestblob " +
                            std::to_string(s.blobRequests) + "\nresponseblob " +
                            std::to_string(s.blobResponses) + "\ninlineresponse " +
                            std::to_string(s.inlineResponses) + "\n");
    return CtlReply::fail("usage: blob dir PATH | keys NS | log [clear] | volatile | etag NS KEY | put NS KEY FILE | get NS KEY FILE"
                          " | remove NS KEY | clear | status CODE COUNT | failat N CODE | failop OP N CODE [TIMES] | silent COUNT | listbusy COUNT"
                          " | pagesize N | stats | malform KIND COUNT");
}

} // namespace qmxsim

namespace qmxsim {

QMXSIM_SERVICE(blobCommand, 0, kCommandBlob)
{
    Bytes answer = answerBlobCommand(request.packet);
    // An empty answer stands for silence, from the silent fault or a dropped Redfish request, and
    // is passed on as no answer at all.
    if (answer.empty())
        return std::nullopt;
    return answer;
}

QMXSIM_SERVICE(blobListing, 0, kCommandBlobListing)
{
    return answerBlobListing(request.packet);
}

} // namespace qmxsim
