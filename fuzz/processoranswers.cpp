// The readers of the management processor's answers (BLOB store, listing,
// Redfish carriage, repository download, firmware facts, blackbox, the
// exchange itself, and the channel's security negotiation and logins) get the
// fuzzer's bytes as the answers: the channel runs unprotected over an
// in-process node that answers each packet written with the next record of
// the input. Whatever the answers, every reader stays in its buffers, never
// hands out more than it asked for, and ends; a negotiation that fails leaves
// no session key, and a login that fails no privileges.
//
// Input: one byte choosing the reader, then records of a little-endian u16
// length, a flag byte and that many answer bytes. Unless flag bit 0 is set,
// the answer's header takes the request's sequence, command and service (so
// that the reader past the exchange is reached); unless bit 1 is set, its
// length field is the record's length.
#include "dwosrv/blackbox.h"
#include "dwosrv/blob.h"
#include "dwosrv/credentials.h"
#include "dwosrv/firmware.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/kvarclock.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/repository.h"
#include "dwosrv/vqzci.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class AnswerNode : public VqzCiNodeSeam
{
public:
    void Start(const uint8_t *data, size_t size)
    {
        m_data = data;
        m_size = size;
        m_at = 0;
        m_haveRequest = false;
    }

    bool Write(const void *packet, uint32_t length) override
    {
        if (length >= sizeof m_request) {
            std::memcpy(m_request, packet, sizeof m_request);
            m_haveRequest = true;
        }
        return true;
    }

    uint32_t Read(void *buffer, uint32_t size) override
    {
        // Nothing is waiting until something was asked.
        if (!m_haveRequest || m_at + 3 > m_size)
            return 0;
        m_haveRequest = false;
        const uint32_t length = uint32_t(m_data[m_at]) | uint32_t(m_data[m_at + 1]) << 8;
        const uint8_t flags = m_data[m_at + 2];
        m_at += 3;
        const uint32_t carried = uint32_t(std::min<size_t>(length, m_size - m_at));
        const uint32_t count = std::min<uint32_t>(carried, std::min<uint32_t>(size, kVqzCiMaxPacket));
        uint8_t *answer = static_cast<uint8_t *>(buffer);
        std::memcpy(answer, m_data + m_at, count);
        m_at += carried;
        if (!(flags & 1) && count >= 8)
            std::memcpy(answer + 2, m_request + 2, 5);
        if (!(flags & 2) && count >= 2) {
            answer[0] = uint8_t(count);
            answer[1] = uint8_t(count >> 8);
        }
        return count;
    }

private:
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    uint8_t m_request[8] = {};
    bool m_haveRequest = false;
};

// Time passes at once: every wait for an answer that does not come ends on
// its first look at the clock.
class InstantClock : public dwosrv::KvarClock
{
public:
    void SleepMs(uint32_t) override {}
    int64_t NowSeconds() override { return m_now += 3600; }

private:
    int64_t m_now = 0;
};

AnswerNode g_node;
InstantClock g_clock;
dwosrv::KvarChannel *g_holder = nullptr;
std::string g_directory;

bool setUp()
{
    VqzCiSetNodeSeam(&g_node);
    dwosrv::SetKvarClock(&g_clock);
    if (KvarInitialize(nullptr) != 0)
        return false;
    KvarDisableSecurity();
    g_holder = new dwosrv::KvarChannel();
    if (g_holder->Open(0) != 0)
        return false;
    char directory[] = "/tmp/fuzz-answers.XXXXXX";
    if (!mkdtemp(directory))
        return false;
    g_directory = directory;
    std::atexit([] { rmdir(g_directory.c_str()); });
    // The blackbox library keeps a channel of its own.
    return InitBlackboxLibrary() == 1;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void blobRead()
{
    dwosrv::Buffer data;
    Qmx::BLOBINFO info;
    if (Qmx::BLOB::Read(g_holder, "zuv", "key", data, &info) == Qmx::BLOB::kSuccess) {
        check(data.Length() <= Qmx::BLOB::kReadLimit);
        check(std::memchr(info.ETag, 0, sizeof info.ETag) != nullptr);
    } else {
        check(data.Length() == 0);
    }
}

void blobList()
{
    dwosrv::StringList names;
    if (Qmx::BLOB::List(g_holder, "zuv", names) != Qmx::BLOB::kSuccess)
        check(names.Count() == 0);
}

void blobRedfish(bool large)
{
    // A request over one chunk travels in a request BLOB first.
    const std::string request = "GET /redfish/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                                std::string(large ? 4000 : 0, 'x');
    dwosrv::Buffer response;
    if (Qmx::BLOB::Redfish(g_holder, request.data(), uint32_t(request.size()), response) != Qmx::BLOB::kSuccess)
        check(response.Length() == 0);
}

void repository()
{
    const std::string target = g_directory + "/file";
    if (Qmx::GetFileFromRepo(g_holder, "component.bin", target.c_str()) == 0)
        check(access(target.c_str(), F_OK) == 0);
    else
        check(access(target.c_str(), F_OK) != 0);
    unlink(target.c_str());
}

void firmware()
{
    Qmx::FirmwareVersion version{};
    Qmx::GetFirmwareVersion(g_holder, version);
    Qmx::GetSecurityState(g_holder);
    const dwosrv::String pass = Qmx::GetPassString(g_holder);
    check(pass.Length() <= 189);
}

void blackbox()
{
    uint8_t buffer[BLACKBOX_FILE_IO_MAX + 64];
    std::memset(buffer, 0xA5, sizeof buffer);
    const int read = ReadBlackboxFile(1, buffer, 100);
    check(read <= 100);
    for (size_t i = 100; i < sizeof buffer; ++i)
        check(buffer[i] == 0xA5);
    BLACKBOX_DIRENTRY entry;
    ReadBlackboxDir(1, &entry);
    int handle = 0;
    RegisterBlackboxFeeder("feeder", 1, 0, 16, &handle);
    OpenBlackboxFile("file", "r");
    GetBlackboxFileSize("file");
}

// The process-wide credentials: a user's for the logins, none afterwards
// (which also forgets the privileges a login learnt).
void useCredentials(bool user)
{
    dwosrv::Credentials credentials;
    std::memset(&credentials, 0, sizeof credentials);
    credentials.type = user ? dwosrv::kCredentialUserPassword : dwosrv::kCredentialNone;
    if (user) {
        credentials.user.userName = "admin";
        credentials.user.password = "secret";
    }
    check(KvarUseCredentials(&credentials) == 0);
}

// The negotiation and the user's login on a channel, with the processor's
// status, certificate, key agreement and login answers from the input.
void negotiation()
{
    KvarSec_Initialize();
    useCredentials(true);
    KvarSecContext *context = nullptr;
    check(KvarSec_CreateContext(g_holder->Handle(), &context) == 0);
    const int negotiated = KvarSec_NegotiateEncryption(g_holder->Handle(), context);
    // Only a whole negotiation keys the session.
    uint8_t plain[8] = {8, 0, 0, 0, 1, 0, 0x10, 0};
    uint8_t wire[8 + 48];
    const int sealed = KvarSec_PrepareSendPacket(context, plain, wire, sizeof wire);
    check(negotiated == 0 ? sealed == 0 : sealed == EACCES);
    if (negotiated == 0)
        check(KvarSec_Generation() >= 5);
    // A refused login leaves no session token.
    uint8_t token[32];
    const int authenticated = KvarSec_Authenticate(g_holder->Handle(), context);
    if (authenticated != 0)
        check(KvarSec_GetSessionKey(context, token, sizeof token) != 0);
    KvarSec_CloseContext(g_holder->Handle(), context);
    useCredentials(false);
    KvarDisableSecurity();
}

// The check of the stored credentials and the privilege read, each on a
// channel of its own that negotiates and logs in with the input's answers.
void credentialCheck()
{
    KvarSec_Initialize();
    useCredentials(true);
    KvarVerifyCredentials();
    uint32_t privileges = 0;
    if (KvarGetUserPrivileges(&privileges) != 0)
        check(privileges == 0);
    useCredentials(false);
    KvarDisableSecurity();
}

void exchange(uint8_t capacityByte)
{
    // The caller's buffer, from a header alone to a whole packet.
    const uint32_t capacity = 8 + uint32_t(capacityByte) * 16;
    uint8_t request[8] = {8, 0, 0, 0, 1, 0, 0, 0};
    uint8_t *response = static_cast<uint8_t *>(std::malloc(capacity));
    if (KvarPacketExchange(g_holder->Handle(), request, response, capacity, 1000) == 0)
        check((uint32_t(response[0]) | uint32_t(response[1] & 0x3F) << 8) <= capacity);
    std::free(response);
    KvarPing(g_holder->Handle());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setUp();
    if (!ready)
        std::abort();
    if (size < 2)
        return 0;
    // Each input starts on a usable channel, whatever the last one left.
    g_node.Start(nullptr, 0);
    if (KvarNeedsReset(g_holder->Handle()))
        KvarReset(g_holder->Handle(), 1);
    g_node.Start(data + 2, size - 2);
    switch (data[0] % 10) {
    case 0:
        blobRead();
        break;
    case 1:
        blobList();
        break;
    case 2:
        blobRedfish(false);
        break;
    case 3:
        blobRedfish(true);
        break;
    case 4:
        repository();
        break;
    case 5:
        firmware();
        break;
    case 6:
        blackbox();
        break;
    case 7:
        exchange(data[1]);
        break;
    case 8:
        negotiation();
        break;
    default:
        credentialCheck();
        break;
    }
    return 0;
}
