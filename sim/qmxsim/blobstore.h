#pragma once
// The processor's BLOB store: objects addressed by namespace and key, each
// with an info record and an ETag, listed page by page, and the Redfish
// carriage that hands HTTP request texts to a pluggable handler. Contents are
// kept in "blobs" of the state directory, so a restart keeps them.
//
// Command statuses this processor answers (u32 at offset 8 of a response):
//   0 done, 1 more names follow (listing), 101 busy,
//   202 bad request, 203 no such BLOB, 204 ETag condition not met,
//   205 BLOB exists (ifNoneMatch), 207 BLOB is finalised, 208 store full.

#include "bytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qmxsim {

constexpr uint16_t kCommandBlob = 284;
constexpr uint16_t kCommandBlobListing = 264;

enum BlobStatus : uint32_t {
    kBlobOk = 0,
    kBlobMore = 1,
    kBlobBusy = 101,
    kBlobBadRequest = 202,
    kBlobNotFound = 203,
    kBlobConditionFailed = 204,
    kBlobExists = 205,
    kBlobFinalized = 207,
    kBlobFull = 208,
};

// Turns an HTTP/1.1 request text into a response text. The default echoes
// the request back unchanged.
using HttpHandler = std::function<std::string(const std::string &request)>;
void setHttpHandler(HttpHandler handler);

// Where BLOBs are kept ("" keeps them in memory only); loads what is there.
bool setBlobDirectory(const std::string &directory, std::string *error);

// Answers one plain (unprotected) request of the BLOB command or the listing.
Bytes answerBlobCommand(const Bytes &request);
Bytes answerBlobListing(const Bytes &request);

// Builds an answer to request: its sequence, command and service, the given
// length, zero bytes and the status at offset 8.
Bytes answerFor(const Bytes &request, size_t length, uint32_t status);

} // namespace qmxsim
