#pragma once
// The processor's BLOB store: binary objects addressed by a namespace and a
// key, each with an ETag for optimistic concurrency, moved through YULN
// commands in chunks of at most 3820 bytes. The same command carries whole
// HTTP requests to the processor's REST service (Redfish).
//
// Every function returns a BLOB status: 0 success, 2 invalid argument,
// 0xFFFF transaction failure (the holder's last status has the channel's
// code), otherwise the processor's status as TranslateStatus gives it.

#include <cstdint>

#include "dwosrv/buffer.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/string.h"

namespace YULN {
class COMMAND;
}

namespace Qmx {

// A BLOB's info record as the processor keeps it (368 bytes, NUL-terminated texts).
struct BLOBINFO
{
    uint32_t Version;
    char ContentType[64];
    char ContentEncoding[32];
    char ETag[64];
    char Creator[64];
    char Extra[140];
};
static_assert(sizeof(BLOBINFO) == 368, "the processor's info record is 368 bytes");

class BLOB
{
public:
    static constexpr uint32_t kSuccess = 0;
    static constexpr uint32_t kInvalidArgument = 2;
    static constexpr uint32_t kTransactionFailed = 0xFFFF;
    static constexpr uint32_t kChunkSize = 3820;
    static constexpr uint32_t kReadLimit = 32u * 1024 * 1024;
    static constexpr const char *kVolatileNamespace = "volatile";

    static uint32_t Create(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                           const BLOBINFO *info = nullptr, const char *ifNoneMatch = nullptr);
    static uint32_t Write(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                          const void *data, uint32_t length, const char *ifMatch = nullptr,
                          const char *newETag = nullptr);
    // At least one of info and dataLength must be given.
    static uint32_t GetInfo(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                            BLOBINFO *info, uint32_t *dataLength);
    static uint32_t Read(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                         dwosrv::Buffer &data, BLOBINFO *info = nullptr,
                         const char *ifMatch = nullptr);
    static uint32_t Delete(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                           const char *ifMatch = nullptr);
    static uint32_t Finalize(dwosrv::KvarChannel *holder, const char *nameSpace, const char *key,
                             const char *ifMatch = nullptr);
    static uint32_t List(dwosrv::KvarChannel *holder, const char *nameSpace,
                         dwosrv::StringList &names);
    // Sends an HTTP/1.1 request text and returns the processor's response text.
    static uint32_t Redfish(dwosrv::KvarChannel *holder, const char *request, uint32_t length,
                            dwosrv::Buffer &response);

    static uint32_t TranslateStatus(const YULN::COMMAND &command);
    // The info record Create sends when the caller gives none.
    static void DefaultInfo(BLOBINFO &info);
};

} // namespace Qmx
