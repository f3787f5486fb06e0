// Channel security: the processor's status, the per-channel key agreement
// and login, protected packets, and the process-wide credentials.
#include "dwosrv/kvarsecurity.h"

#include "dwosrv/credentials.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/crypto.h"
#include "dwosrv/ecdh.h"
#include "dwosrv/msgdigest.h"
#include "dwosrv/publickeycontext.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/symmetriccipher.h"
#include "dwosrv/symmetrickey.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// A secured channel's session: key, cipher, nonces, token. The cipher and the
// nonces are used only under the channel's mutex.
struct KvarSecContext
{
    dwosrv::crypto::SymmetricKey key{dwosrv::crypto::kAlgAes256Gcm};
    dwosrv::crypto::SymmetricCipher cipher;
    // False until KvarSec_InstallSessionKey has set the key, the cipher and both nonces. While it
    // is false, KvarSec_PrepareSendPacket fails and protected answers are refused.
    bool keyed = false;
    uint8_t sendNonce[16] = {};    // 12 bytes used; bytes 8-11 a little-endian counter
    uint8_t receiveNonce[16] = {}; // the same
    uint8_t token[32] = {};        // a session exists when byte 0 is non-zero
    uint8_t transcript[48] = {};   // KeyAgreement hash, signed by a certificate login
    uint8_t decrypt[KVAR_MAX_PACKET] = {}; // a response too big for the caller's buffer
    int tagFailures = 0;           // in a row; the second means the nonces no longer agree
    bool broken = false;           // the session cannot be trusted any more: renegotiate
    // An answer showed that this processor ends its answers with no token
    // (one too short to hold it, or one long enough that ends otherwise), so
    // an answer ending in zeros is not cut while there is no session (the
    // token then being zeros). Login answers never teach it.
    bool tokenAbsent = false;
};

namespace {

constexpr uint16_t kCmdGetStatus = 2;
constexpr uint32_t kNonceSize = 12;
constexpr uint32_t kTokenSize = 32;
constexpr uint32_t kTagSize = 16;
// A protected packet is 48 bytes longer than its plain form: the token sealed behind the payload,
// then the tag.
constexpr uint32_t kProtectionOverhead = kTokenSize + kTagSize;
constexpr uint32_t kStatusLength = 100;
constexpr uint32_t kSecurityStateAt = 72;
constexpr int32_t kStatusTimeoutMs = 30000;

// Starts true, so the support queries answer 0 without opening a channel until KvarSec_Initialize
// has the crypto running.
std::atomic<bool> g_disabled{true};
// Zero means no status has been read yet. generationFrom returns at least 1, so a successful query
// leaves this non-zero.
std::atomic<int> g_generation{0};
// Generation, response byte 17 and response byte 16, packed from the top byte down, so a plain
// integer comparison puts versions in order.
std::atomic<uint32_t> g_versionWord{0};
std::atomic<int> g_securityState{0};

uint32_t packetLength(const uint8_t *packet)
{
    // The length has 14 bits, so it is at most 16383. The top two bits of byte 1 are not part of
    // it: bytes 2C 41 read as 0x012C, 300. setPacketLength keeps those two bits as they were.
    return (uint32_t(packet[0]) | uint32_t(packet[1]) << 8) & 0x3FFF;
}

void setPacketLength(uint8_t *packet, uint32_t length)
{
    packet[0] = uint8_t(length);
    packet[1] = uint8_t((packet[1] & 0xC0) | ((length >> 8) & 0x3F));
}

void advanceNonce(uint8_t *nonce)
{
    // Bytes 0-7 stay as agreed for the whole session; the carry runs through bytes 8 to 11, so FF
    // 00 00 00 becomes 00 01 00 00. Each side must advance once per protected packet, or the next
    // tag check fails.
    uint32_t counter = uint32_t(nonce[8]) | uint32_t(nonce[9]) << 8 | uint32_t(nonce[10]) << 16 |
                       uint32_t(nonce[11]) << 24;
    ++counter;
    for (int i = 0; i < 4; ++i)
        nonce[8 + i] = uint8_t(counter >> (8 * i));
}

int generationFrom(const uint8_t *status)
{
    // Types up to 3 count as generation 1, 4 as 2 and 5 as 3. From 6 on, byte 71 names the
    // generation itself, and a zero there falls back to 3.
    const uint8_t type = status[68];
    if (type <= 3)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    return status[71] ? status[71] : 3;
}

// Asks for the status on the given channel and publishes generation, version and security state.
// The globals change only after every check has passed, so a failed query leaves the last known
// values in place.
int updateStatus(HCHANNEL channel)
{
    uint8_t request[8] = {};
    KVARHDR header{8, KVAR_SEQ_STATUS, kCmdGetStatus, KVAR_SERVICE_YULN, 0};
    std::memcpy(request, &header, sizeof header);
    uint8_t response[kStatusLength] = {};
    int result = KvarPacketExchange(channel, request, response, sizeof response, kStatusTimeoutMs);
    uint32_t status = 0;
    // The buffer starts zeroed, so the status word can be read before the result of the exchange
    // is looked at.
    std::memcpy(&status, response + 8, sizeof status);
    if (result == 0 && status != 0)
        result = ENOEXEC;
    // A short answer would read as generation 1 from zeros and turn security off.
    if (result == 0 && packetLength(response) <= kSecurityStateAt) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Status response too short (%u bytes)\n", packetLength(response));
        result = EPROTO;
    }
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: UpdateStatus failed (%d)\n", result);
        return result;
    }
    // Byte 72, the last one read here, exists only if the packet is at least 73 bytes long, which
    // the length check above has made sure of.
    const int generation = generationFrom(response);
    g_versionWord = uint32_t(generation) << 24 | uint32_t(response[17]) << 16 |
                    uint32_t(response[16]) << 8;
    // Up to generation 4 the byte is not consulted; 3 is the highest value that
    // KvarIsSecurityRequired still reads as optional.
    g_securityState = generation <= 4 ? 3 : response[kSecurityStateAt];
    // Stored last: the other callers take a non-zero generation as the sign that a status is
    // known, and by then the security state is already in place.
    g_generation = generation;
    return 0;
}

// For callers without a channel of their own: opens one for the query and closes it whether or not
// the query succeeds.
int updateStatus()
{
    HCHANNEL channel = nullptr;
    int result = KvarCreate(&channel, KVAR_CHANNEL_STATUS);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: UpdateStatus failed (%d)\n", result);
        return result;
    }
    result = updateStatus(channel);
    KvarClose(channel);
    return result;
}

constexpr uint16_t kCmdLogin = 120;
constexpr uint16_t kCmdGetFenloxInfo = 292;
constexpr uint16_t kCmdGetCertificate = 320;
constexpr uint16_t kCmdKeyAgreement = 321;
constexpr uint16_t kCmdLoginWithCert = 330;
constexpr uint32_t kLoginRequestSize = 268;
constexpr uint32_t kLoginResponseSize = 56;
constexpr uint32_t kLoginCertRequestSize = 3600;
constexpr uint32_t kLoginCertResponseSize = 44;
// The answer has fixed fields: certificate length at 12, certificate at 14 (up to 3072 bytes),
// ECDH point length at 3086, point at 3088, signature length at 3344, signature at 3346. Point and
// signature take up to 256 bytes each, so the last field ends at 3346 + 256 = 3602.
constexpr uint32_t kCertificateResponseSize = 3602;
// Fields of the request: key length at 8, key at 10 (256 bytes), IV at 266, wrapped key length at
// 284, wrapped key at 286 (598 bytes), host nonce at 884 (16 bytes) and the method in byte 900: 1
// for ECDHE, 0 for RSA.
constexpr uint32_t kKeyAgreementRequestSize = 901;
constexpr uint32_t kKeyAgreementResponseSize = 28;
constexpr uint32_t kFenloxInfoResponseSize = 24;
constexpr uint32_t kMaxCredentialText = 127;
// v1.40 packs to 0x05012800 (40 is 0x28) and lies just above this value; v1.39 packs to 0x05012700
// and is refused by the <= in KvarSec_NegotiateEncryption.
constexpr uint32_t kCnsaMinimumVersion = 0x050127FF; // CNSA needs generation 5 v1.40 or later
constexpr uint32_t kAllPrivileges = 0x7FFFFFFF;

std::atomic<uint32_t> g_privileges{0};
// Use under credentialsMutex(). The two login functions read it without locking because
// KvarSec_Authenticate holds the mutex around them.
dwosrv::ProcessedCredentials g_credentials{};

// Guards the stored credential record and the privilege bits.
std::mutex &credentialsMutex()
{
    // Built on first use, so the mutex is ready even for a call made while other static objects
    // are still being constructed.
    static std::mutex mutex;
    return mutex;
}

bool forceEcdhe()
{
    // Read once, on the first negotiation; later changes to the environment have no effect. Being
    // set is enough, whatever the value.
    static const bool forced = std::getenv("FORCE_ECDHE") != nullptr;
    return forced;
}

void putLe16(uint8_t *at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void putLe32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint32_t getLe16(const uint8_t *at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8;
}

uint32_t getLe32(const uint8_t *at)
{
    return getLe16(at) | getLe16(at + 2) << 16;
}

void setHeader(uint8_t *packet, uint32_t length, uint16_t sequence, uint16_t command, uint8_t flags = KVAR_FLAG_PROTECTED)
{
    putLe16(packet, length);
    putLe16(packet + 2, sequence);
    putLe16(packet + 4, command);
    packet[6] = KVAR_SERVICE_YULN;
    packet[7] = flags;
}

// One security command on the channel; ENOEXEC when the processor's status says it failed.
int securityExchange(HCHANNEL channel, const char *name, const void *request, uint8_t *response, uint32_t size)
{
    const int result = KvarPacketExchange(channel, request, response, size, 0);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: %s transaction failed (%d)\n", name, result);
        return result;
    }
    // The status word sits right behind the 8-byte header, so the response buffer must hold at
    // least 12 bytes. Transport errors are returned as they came, which lets callers tell them
    // from a refusal by the processor.
    const uint32_t status = getLe32(response + 8);
    if (status != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: %s command failed (%08lX)\n", name, static_cast<unsigned long>(status));
        return ENOEXEC;
    }
    return 0;
}

// What a negotiation learns from GetCertificate.
struct Negotiation
{
    uint8_t response[kCertificateResponseSize] = {};
    dwosrv::crypto::PublicKeyContext certificate;
    uint32_t certificateLength = 0;

    // Runs on every way out of KvarSec_NegotiateEncryption, including the early returns.
    ~Negotiation() { dwosrv::ZeroMemory(response, sizeof response); }
};

int fetchCertificate(HCHANNEL channel, Negotiation &n)
{
    uint8_t request[10] = {};
    setHeader(request, sizeof request, KVAR_SEQ_GET_CERTIFICATE, kCmdGetCertificate);
    putLe16(request + 8, 1);
    if (const int result = securityExchange(channel, "GetCertificate", request, n.response, sizeof n.response))
        return result;
    n.certificateLength = getLe16(n.response + 12);
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSec_NegotiateEncryption: Certificate size = %u bytes\n", n.certificateLength);
    // The length comes from the answer, so it is checked before use: more than 3072 bytes would
    // run past the certificate's field into the point length at 3086.
    const int imported = n.certificateLength == 0 || n.certificateLength > 3072
                             ? dwosrv::kResultInvalidSize
                             : n.certificate.ImportCertificate(n.response + 14, n.certificateLength,
                                                               dwosrv::crypto::PublicKeyContext::kFormatDer);
    if (imported != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_NegotiateEncryption: Certificate parse failed\n");
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_NegotiateEncryption: %s\n", dwosrv::GetErrorText(imported));
        return EACCES;
    }
    return 0;
}

int checkCertificate(const Negotiation &n)
{
    const int validation = n.certificate.ValidateCertificate();
    if (validation == dwosrv::kResultSelfSignedCertificate) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "KvarSec_NegotiateEncryption: Certificate is self-signed and can't be validated\n");
    } else if (validation == dwosrv::kResultDefaultCertificate) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "KvarSec_NegotiateEncryption: Default Qmx certificate can't be validated\n");
    } else if (validation != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_NegotiateEncryption: Unable to validate certificate\n");
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_NegotiateEncryption: %s\n", dwosrv::GetErrorText(validation));
        return EACCES;
    }
    return 0;
}

// Fills in the ECDHE form of the request and leaves the derived 32-byte session key in key. The
// processor's public point is used only after its signature has been verified with the
// certificate's key, which ties the exchange to the certificate fetched before.
int ecdheRequest(const Negotiation &n, uint8_t *request, uint8_t *key)
{
    const uint32_t pointLength = getLe16(n.response + 3086);
    const uint32_t signatureLength = getLe16(n.response + 3344);
    uint8_t digest[64];
    // Both lengths come from the answer and must fit their 256-byte fields. These library calls
    // report errors as negative numbers, so a result of zero or more goes on to the next step.
    int result = pointLength == 0 || pointLength > 256 || signatureLength == 0 || signatureLength > 256
                     ? dwosrv::kResultInvalidData
                     : dwosrv::crypto::ComputeDigest(dwosrv::crypto::kAlgSha512, n.response + 3088, pointLength,
                                                     digest, sizeof digest);
    if (result >= 0)
        result = n.certificate.VerifyMsgDigest(dwosrv::crypto::kAlgSha512, digest, sizeof digest,
                                               n.response + 3346, signatureLength);
    if (result < 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_KeyAgreement_ECDHE: Unable to verify Qmx's ECDH public key\n");
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_KeyAgreement_ECDHE: %s\n", dwosrv::GetErrorText(result));
        return EACCES;
    }
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_KeyAgreement_ECDHE: Qmx's ECDH public key verified\n");
    dwosrv::crypto::ECDH ecdh;
    // Goes in as the room in the request's key field and comes back as the length of the host's
    // point, which is then sent at offset 8.
    size_t hostKeyLength = 256;
    dwosrv::crypto::SymmetricKey derived(dwosrv::crypto::kAlgAes256Gcm);
    if (ecdh.SetCurve(dwosrv::crypto::kAlgEcP384) != 0 || ecdh.GenerateKey() != 0 ||
        ecdh.GetPublicKey(request + 10, &hostKeyLength) != 0 || hostKeyLength > 256 ||
        ecdh.SetPeerKey(n.response + 3088, pointLength) != 0 || ecdh.ComputeSecret() != 0 ||
        ecdh.DeriveKey(dwosrv::crypto::kDeriveChannelKey, &derived) != 0 || derived.GetBytes(key, 32) < 0)
        return EACCES;
    putLe16(request + 8, uint32_t(hostKeyLength));
    request[900] = 1;
    return 0;
}

// In the RSA form the host chooses the session key itself: 32 random bytes, encrypted with
// AES-256-CBC under a one-time wrapping key, which in turn is encrypted with the certificate's RSA
// key. The caller gets the session key in key.
int rsaRequest(const Negotiation &n, uint8_t *request, uint8_t *key)
{
    if ((n.certificate.KeyType() & 0xFF) != 4) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_KeyAgreement_RSA: Certificate must use RSA public key\n");
        return EACCES;
    }
    dwosrv::crypto::SymmetricKey wrapping(dwosrv::crypto::kAlgAes256Cbc);
    dwosrv::crypto::SymmetricCipher cipher(&wrapping);
    uint8_t wrappingBytes[32];
    // The room for the wrapped session key: from 286 up to the host nonce at 884. Encrypt replaces
    // it with the length really written.
    size_t wrappedLength = 598;
    size_t rsaLength = 256;
    // The chain stops at the first failure. The order matters: the session key, the wrapping key
    // and the IV must exist before the encryption that uses them.
    bool ok = dwosrv::crypto::RandomBytes(key, 32) == 0 && wrapping.Generate() == 0 &&
              dwosrv::crypto::RandomBytes(request + 266, 16) == 0 &&
              cipher.Encrypt(key, 32, request + 286, &wrappedLength, request + 266, 16) == 0 &&
              wrapping.GetBytes(wrappingBytes, sizeof wrappingBytes) >= 0 &&
              n.certificate.Encrypt(wrappingBytes, sizeof wrappingBytes, request + 10, &rsaLength) == 0;
    std::memset(wrappingBytes, 0xFF, sizeof wrappingBytes);
    dwosrv::ZeroMemory(wrappingBytes, sizeof wrappingBytes);
    if (!ok)
        return EACCES;
    putLe16(request + 8, uint32_t(rsaLength));
    putLe16(request + 284, uint32_t(wrappedLength));
    request[900] = 0;
    return 0;
}

// One KeyAgreement exchange for either method. The host sends its starting nonce, the processor
// answers with its own, and the session is installed only when the exchange and the transcript
// hash have both succeeded. The caller wipes key.
int agreeKey(HCHANNEL channel, KvarSecContext *context, const Negotiation &n, bool ecdhe, uint8_t *key)
{
    uint8_t request[kKeyAgreementRequestSize] = {};
    uint8_t response[kKeyAgreementResponseSize] = {};
    uint8_t sendNonce[16] = {};
    setHeader(request, sizeof request, KVAR_SEQ_KEY_AGREEMENT, kCmdKeyAgreement);
    // Only the 12 bytes that GCM uses are random; the other 4 of the 16-byte field go out as
    // zeros.
    int result = dwosrv::crypto::RandomBytes(sendNonce, kNonceSize) == 0 ? 0 : EACCES;
    if (result == 0)
        result = ecdhe ? ecdheRequest(n, request, key) : rsaRequest(n, request, key);
    if (result == 0) {
        std::memcpy(request + 884, sendNonce, sizeof sendNonce);
        result = securityExchange(channel, "KeyAgreement", request, response, sizeof response);
    }
    if (result == 0) {
        dwosrv::crypto::MsgDigest hash(dwosrv::crypto::kAlgSha384);
        // Hashes both packets without their 8-byte headers: 901 - 8 = 893 bytes of request and 28
        // - 8 = 20 of response. Both nonces and the key material are covered, so a signature over
        // this hash belongs to this one agreement.
        if (hash.Update(request + 8, 893) != 0 || hash.Update(response + 8, 20) != 0 ||
            hash.Finish(context->transcript, sizeof context->transcript) < 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Can't generate KeyAgreement packet hash\n");
            result = EACCES;
        }
    }
    // The processor's nonce, behind the status word, becomes the receive nonce; the host's becomes
    // the send nonce.
    if (result == 0)
        result = KvarSec_InstallSessionKey(context, key, sendNonce, response + 12);
    dwosrv::ZeroMemory(request, sizeof request);
    dwosrv::ZeroMemory(response, sizeof response);
    return result;
}

// Copies at most 127 characters of a text into its 128-byte field.
void putText(uint8_t *field, const char *text)
{
    // The callers' requests start zeroed, so stopping at 127 leaves a terminating zero in the
    // field's last byte. Longer texts are cut without an error.
    const size_t length = text ? std::min<size_t>(std::strlen(text), kMaxCredentialText) : 0;
    std::memcpy(field, text, length);
}

// Logs in with the stored user name and password; on success the context gets its token and the
// process its privilege bits. The word at offset 8 stays zero here, while KvarSec_Logout sends the
// same command with 1 there.
int loginWithPassword(HCHANNEL channel, KvarSecContext *context)
{
    if (g_generation < 5)
        return EOPNOTSUPP;
    // The stored texts are kept encoded. They are decoded for this one request and given back as
    // soon as they have been copied into it.
    char *user = g_credentials.user.userName ? dwosrv::DecodeCredentialText(g_credentials.user.userName) : nullptr;
    // The empty password is kept as no text at all, as the Redfish login reads it.
    char *password = g_credentials.user.password && *g_credentials.user.password
                         ? dwosrv::DecodeCredentialText(g_credentials.user.password)
                         : dwosrv::StrDup("");
    // Either one may have failed alone, so both are handed to FreeCredentialText before giving up.
    if (!user || !password) {
        dwosrv::FreeCredentialText(user);
        dwosrv::FreeCredentialText(password);
        return EACCES;
    }
    uint8_t request[kLoginRequestSize] = {};
    setHeader(request, sizeof request, KVAR_SEQ_LOGIN, kCmdLogin);
    putText(request + 12, user);
    putText(request + 140, password);
    dwosrv::FreeCredentialText(user);
    dwosrv::FreeCredentialText(password);
    uint8_t response[kLoginResponseSize] = {};
    const int result = securityExchange(channel, "Login", request, response, sizeof response);
    // Wiped before the result is looked at, so the clear password does not stay on the stack after
    // a failed login either.
    dwosrv::ZeroMemory(request, sizeof request);
    if (result == 0) {
        // The privilege bits are at offset 20 and the token at 24; 24 + 32 gives the 56 bytes of
        // the response.
        KvarSec_SetSessionToken(context, response + 24);
        g_privileges = getLe32(response + 20);
    }
    dwosrv::ZeroMemory(response, sizeof response);
    return result;
}

// Logs in by proving possession of the private key: the request carries the client certificate and
// a signature over the transcript that agreeKey left in the context. A key agreement must
// therefore have come first.
int loginWithCertificate(HCHANNEL channel, KvarSecContext *context)
{
    if (g_generation < 5)
        return EOPNOTSUPP;
    const dwosrv::crypto::PublicKeyContext *key = g_credentials.publicKey.context;
    if (!key || !key->HasCertificate() || !key->HasPublicKey() || !key->HasPrivateKey()) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Client certificate private key is required\n");
        return EACCES;
    }
    // Zeroed on allocation, so the unused ends of the signature and certificate fields go out as
    // zeros.
    std::unique_ptr<uint8_t[]> request(new uint8_t[kLoginCertRequestSize]());
    setHeader(request.get(), kLoginCertRequestSize, KVAR_SEQ_LOGIN_CERT, kCmdLoginWithCert);
    // The certificate field runs from 536 to the end of the request: 536 + 3064 = 3600. The
    // signature's 512 bytes start at 24 and end where the certificate begins.
    size_t certificateLength = 3064;
    if (key->ExportCertificate(request.get() + 536, &certificateLength) != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Can't get client certificate\n");
        return EACCES;
    }
    uint8_t hash[48];
    std::memcpy(hash, context->transcript, sizeof hash);
    size_t signatureLength = 512;
    const int signed_ = key->SignMsgDigest(dwosrv::crypto::kAlgSha384, hash, sizeof hash, request.get() + 24,
                                           &signatureLength);
    dwosrv::ZeroMemory(hash, sizeof hash);
    int result = EACCES;
    uint8_t response[kLoginCertResponseSize] = {};
    if (signed_ != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Can't sign with client certificate\n");
    } else {
        putLe32(request.get() + 16, uint32_t(certificateLength));
        putLe32(request.get() + 20, uint32_t(signatureLength));
        result = securityExchange(channel, "LoginWithCert", request.get(), response, sizeof response);
    }
    dwosrv::ZeroMemory(request.get(), kLoginCertRequestSize);
    if (result == 0) {
        KvarSec_SetSessionToken(context, response + 12);
        // This answer is 44 bytes: header, status and token. It has no privilege field, so a
        // certificate login counts as having all bits.
        g_privileges = kAllPrivileges;
    }
    dwosrv::ZeroMemory(response, sizeof response);
    return result;
}

// Turns the credential library's negative codes into the errno values that the public functions
// return. Anything not listed, positive numbers included, becomes EIO.
int credentialResult(int32_t result)
{
    switch (result) {
    case 0:
        return 0;
    case -31:
        return EILSEQ;
    case -16:
    case -15:
        return EPROTO;
    case -14:
    case -2:
        return EINVAL;
    case -4:
        return EOPNOTSUPP;
    case -8:
        return EACCES;
    default:
        return EIO;
    }
}

} // namespace

// Without crypto this still returns 0: the library goes on, with security switched off. The
// generation is reset so that the next support query asks the processor again.
int KvarSec_Initialize()
{
    g_generation = 0;
    if (dwosrv::crypto::Initialize() != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_Initialize: Crypto services aren't available.\n");
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_Initialize: YULN Security isn't supported.\n");
        g_disabled = true;
        return 0;
    }
    g_disabled = false;
    return 0;
}

// Takes the mutex, so a login that is still reading the stored credentials finishes before they
// are released.
void KvarSec_Terminate()
{
    std::lock_guard<std::mutex> lock(credentialsMutex());
    g_credentials.Release();
    g_privileges = 0;
}

// Answers from what is already known, with no exchange: 1 supported, 0 not supported or disabled,
// -1 not known yet.
int KvarSec_SupportWithoutQuery()
{
    if (g_disabled)
        return 0;
    const int generation = g_generation;
    if (generation == 0)
        return -1;
    return generation >= 5 ? 1 : 0;
}

// Like KvarSec_SupportWithoutQuery, but asks the processor when the answer is not known; -1 then
// means that the query failed.
int KvarIsSecuritySupported()
{
    const int known = KvarSec_SupportWithoutQuery();
    if (known >= 0)
        return known;
    if (updateStatus() != 0)
        return -1;
    const int generation = g_generation;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSecurity: Generation = %d\n", generation);
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSecurity: Security %s supported\n",
                 generation >= 5 ? "is" : "is not");
    return generation >= 5 ? 1 : 0;
}

int KvarIsSecurityRequired()
{
    if (g_disabled)
        return 0;
    if (g_generation == 0 && updateStatus() != 0)
        return -1;
    const int generation = g_generation;
    if (generation >= 1 && generation <= 4)
        return 0;
    // States above 3 make security required. KvarSec_NegotiateEncryption reads the same value and
    // switches to ECDHE above 5, so a state of 4 or 5 is required security with RSA unless ECDHE
    // is forced.
    const int securityState = g_securityState;
    if (securityState > 3) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSecurity: Security is required (%d)\n", securityState);
        return 1;
    }
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSecurity: Security is optional (%d)\n", securityState);
    return 0;
}

// Never queries the processor: 0 is not known yet, 1 no security (disabled or generation 1 to 4),
// 2 optional, 3 required.
int KvarGetSecurityMode()
{
    if (g_disabled)
        return 1;
    if (g_generation >= 5 && g_securityState > 3)
        return 3;
    if (g_generation >= 5)
        return 2;
    return g_generation != 0 ? 1 : 0;
}

int KvarDisableSecurity()
{
    // Changes the flag alone; the known generation and the contexts of open channels stay, so
    // KvarEnableSecurity needs no new query.
    g_disabled = true;
    return 0;
}

int KvarEnableSecurity()
{
    g_disabled = false;
    return 0;
}

int KvarSec_Generation()
{
    return g_generation;
}

// The caller owns the context and returns it through KvarSec_CloseContext. It starts without key
// or token; a failed allocation gives ENOMEM and a null context instead of an exception.
int KvarSec_CreateContext(HCHANNEL, KvarSecContext **context)
{
    *context = nullptr;
    try {
        *context = new KvarSecContext;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    return 0;
}

void KvarSec_CloseContext(HCHANNEL, KvarSecContext *context)
{
    if (!context)
        return;
    // Wiped before the delete, since freeing memory does not clear it.
    dwosrv::ZeroMemory(context->token, sizeof context->token);
    dwosrv::ZeroMemory(context->transcript, sizeof context->transcript);
    dwosrv::ZeroMemory(context->decrypt, sizeof context->decrypt);
    delete context;
}

// Ends the session at the processor. With no context or no token there is nothing to end, and that
// counts as success, so a second call does nothing.
int KvarSec_Logout(HCHANNEL channel, KvarSecContext *context)
{
    if (!context || !context->token[0])
        return 0;
    if (g_generation < 5)
        return EOPNOTSUPP;
    // A channel that needs a reset cannot carry the request; the token is kept in that case.
    if (KvarNeedsReset(channel) != 0)
        return EILSEQ;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSecurity: CHANNEL %p (%d): Ending session\n", static_cast<void *>(channel),
                 KvarGetChannelIndex(channel));
    uint8_t request[kLoginRequestSize] = {};
    setHeader(request, kLoginRequestSize, KVAR_SEQ_LOGOUT, kCmdLogin);
    putLe32(request + 8, 1);
    uint8_t response[kLoginResponseSize] = {};
    const int result = securityExchange(channel, "Logout", request, response, sizeof response);
    // Cleared after the exchange, because the request itself has to carry the token. It goes even
    // when the exchange failed, so the context no longer counts as having a session.
    dwosrv::ZeroMemory(context->token, sizeof context->token);
    return result;
}

// Sets up a new session key: status, certificate, its validation, then the key agreement. It gives
// no token; that takes KvarSec_Authenticate afterwards.
int KvarSec_NegotiateEncryption(HCHANNEL channel, KvarSecContext *context)
{
    if (!context)
        return EINVAL;
    // Asked again even when a status is known, so that the choice of method below rests on the
    // processor's present state.
    if (const int result = updateStatus(channel))
        return result;
    const bool ecdhe = forceEcdhe() || g_securityState > 5;
    if (g_securityState > 5 && g_versionWord <= kCnsaMinimumVersion) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_NegotiateEncryption: SuiteB/CNSA requires Qmx 5 v1.40 or later\n");
        return EACCES;
    }
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_NegotiateEncryption: Using %s key agreement\n", ecdhe ? "ECDHE" : "RSA");
    if (g_generation < 5)
        return EOPNOTSUPP;
    // From here on the old session is gone. If a later step fails, the context stays without a key
    // and nothing protected can be sent until a negotiation succeeds.
    context->keyed = false;
    dwosrv::ZeroMemory(context->token, sizeof context->token);
    Negotiation n;
    if (const int result = fetchCertificate(channel, n))
        return result;
    if (const int result = checkCertificate(n))
        return result;
    uint8_t key[32] = {};
    const int result = agreeKey(channel, context, n, ecdhe, key);
    dwosrv::ZeroMemory(key, sizeof key);
    return result;
}

// Logs in with the stored credentials on a context that KvarSec_NegotiateEncryption has keyed. The
// default, none and system service types need no login: they return 0 and leave the token as
// zeros.
int KvarSec_Authenticate(HCHANNEL channel, KvarSecContext *context)
{
    if (!context)
        return EINVAL;
    // The login request must not carry an old token, and endsWithToken compares the answer against
    // this field, so it is zeroed before the exchange.
    dwosrv::ZeroMemory(context->token, sizeof context->token);
    // Held through the login exchange, so KvarUseCredentials cannot release the texts or the key
    // while they are in use.
    std::lock_guard<std::mutex> lock(credentialsMutex());
    g_privileges = 0;
    int result = 0;
    switch (g_credentials.type) {
    case dwosrv::kCredentialDefault:
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_Authenticate: CredentialType = Default\n");
        return 0;
    case dwosrv::kCredentialNone:
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_Authenticate: CredentialType = None\n");
        return 0;
    case dwosrv::kCredentialSystemService:
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_Authenticate: CredentialType = System service\n");
        return 0;
    case dwosrv::kCredentialEncodedUserPassword:
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_Authenticate: CredentialType = User name and password\n");
        result = loginWithPassword(channel, context);
        break;
    case dwosrv::kCredentialPublicKey:
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSec_Authenticate: CredentialType = Certificate\n");
        result = loginWithCertificate(channel, context);
        break;
    default:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_Authenticate: Invalid CredentialType\n");
        return EACCES;
    }
    // ENOEXEC means that the processor answered and refused the login; callers see that as denied
    // access. Transport errors keep their own codes.
    if (result == ENOEXEC)
        result = EACCES;
    if (result == 0)
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSecurity: CHANNEL %p (%d): Created session\n",
                     static_cast<void *>(channel), KvarGetChannelIndex(channel));
    return result;
}

// Status, GetCertificate and KeyAgreement (2, 320, 321) are exempt because they are exchanged
// before there is a key.
bool KvarSec_MustProtect(const KVARHDR *header)
{
    // The top bit of the command is not part of its number: 0x8140 is treated like 0x0140, which
    // is 320.
    const uint16_t command = header->Command & 0x7FFF;
    return header->Service == KVAR_SERVICE_YULN && command != 2 && command != 320 &&
           command != 321 && command != 4095;
}

int KvarSec_InstallSessionKey(KvarSecContext *context, const void *key, const void *sendNonce,
                              const void *receiveNonce)
{
    // Both directions use the same key. Equal starting nonces would seal a request and an answer
    // under the same key and nonce, which GCM does not allow. The test comes before the context is
    // touched.
    if (std::memcmp(sendNonce, receiveNonce, kNonceSize) == 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Qmx nonce equals the host nonce\n");
        return EACCES;
    }
    // Stays false until everything below is in place, so a key the cipher rejects leaves a context
    // that refuses to send. The failure count and what was learned about trailing tokens belong to
    // the old session and start afresh.
    context->keyed = false;
    context->tagFailures = 0;
    context->broken = false;
    context->tokenAbsent = false;
    if (context->key.SetBytes(key, context->key.KeySize()) != 0 || context->cipher.SetKey(&context->key) != 0)
        return EACCES;
    std::memcpy(context->sendNonce, sendNonce, kNonceSize);
    std::memcpy(context->receiveNonce, receiveNonce, kNonceSize);
    context->keyed = true;
    return 0;
}

void KvarSec_SetSessionToken(KvarSecContext *context, const void *token)
{
    // Takes exactly 32 bytes. Once byte 0 is non-zero, KvarSec_Logout and KvarSec_GetSessionKey
    // treat the context as logged in.
    std::memcpy(context->token, token, kTokenSize);
}

// Builds the wire form: the header in clear, then payload and token encrypted, then the tag. A
// 268-byte Login request becomes 8 + (260 + 32) + 16 = 316 bytes.
int KvarSec_PrepareSendPacket(KvarSecContext *context, const void *plain, void *wire, uint32_t wireCapacity)
{
    const uint8_t *in = static_cast<const uint8_t *>(plain);
    uint8_t *out = static_cast<uint8_t *>(wire);
    const uint32_t length = packetLength(in);
    // Checked before any copying: the grown packet must fit both limits, and a length below the
    // header size would make the subtractions below wrap around.
    if (length + kProtectionOverhead > KVAR_MAX_PACKET || length + kProtectionOverhead > wireCapacity ||
        length < sizeof(KVARHDR)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_PrepareSendPacket: Packet is too large\n");
        return EINVAL;
    }
    if (!context || !context->keyed)
        return EACCES;
    // The token travels encrypted after the payload.
    uint8_t clear[KVAR_MAX_PACKET];
    const uint32_t clearLength = length - uint32_t(sizeof(KVARHDR)) + kTokenSize;
    std::memcpy(clear, in + sizeof(KVARHDR), length - sizeof(KVARHDR));
    std::memcpy(clear + length - sizeof(KVARHDR), context->token, kTokenSize);
    std::memset(out, 0xFF, wireCapacity);
    std::memcpy(out, in, sizeof(KVARHDR));
    // The header announces the length on the wire. Bit 0 of byte 7 marks the packet as protected,
    // and KvarSec_ProcessRecvPacket tests the same bit in answers.
    setPacketLength(out, length + kProtectionOverhead);
    out[7] |= 1;
    size_t sealed = clearLength;
    const int result = context->cipher.EncryptGCM(clear, clearLength, out + sizeof(KVARHDR), &sealed,
                                                  context->sendNonce, kNonceSize,
                                                  out + sizeof(KVARHDR) + clearLength, kTagSize);
    // The buffer held the payload and the token in clear, so it is wiped whether or not the
    // encryption succeeded.
    dwosrv::ZeroMemory(clear, clearLength);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_PrepareSendPacket: Encryption failed\n");
        return EACCES;
    }
    // Moves on only after a successful encryption. After a failure there is no packet to send, and
    // a skipped nonce would put the two sides out of step.
    advanceNonce(context->sendNonce);
    return 0;
}

namespace {

constexpr uint32_t kStatusEnd = 12; // header and the status word every answer carries

// The answers that carry a new token (Login, LoginWithCert; Logout shares
// Login's command): in the reading with a trailing token, their token field
// is that very trailer, so they say nothing about which reading the
// processor uses.
uint32_t loginTokenAt(const uint8_t *opened)
{
    // Both offsets lead to a 32-byte token that ends its answer: 24 + 32 = 56 and 12 + 32 = 44.
    // Zero can mean "not a login answer", since offset 0 lies in the header.
    const uint16_t command = uint16_t(getLe16(opened + 4) & 0x7FFF);
    return command == kCmdLogin ? 24 : command == kCmdLoginWithCert ? 12 : 0;
}

// Whether an opened answer ends with the session token, to be taken off; an
// answer that shows the processor sends none teaches the session so.
bool endsWithToken(KvarSecContext *context, const uint8_t *opened, uint32_t length)
{
    if (context->tokenAbsent)
        return false;
    const uint32_t tokenAt = loginTokenAt(opened);
    // Below 40 bytes there is no room for header and token together. This must be settled before
    // tail is computed, which would otherwise point in front of the packet.
    if (length < sizeof(KVARHDR) + kTokenSize) {
        if (tokenAt == 0)
            context->tokenAbsent = true;
        return false;
    }
    const uint8_t *tail = opened + length - kTokenSize;
    // With a session, a match is enough. With a zero token the answer must also be at least 12 +
    // 32 = 44 bytes, so that cutting leaves the status word whole.
    if (std::memcmp(tail, context->token, kTokenSize) == 0) {
        // Without a session the token is zeros, which could as well be the
        // answer's own last bytes: they are never taken from its status.
        return context->token[0] != 0 || length >= kStatusEnd + kTokenSize;
    }
    // A plain Login answer has 56 bytes and its last 32 are the new token itself, which must stay.
    // Only from 24 + 64 = 88 bytes is there room for a second copy behind it, and then the copy is
    // cut.
    if (tokenAt != 0) {
        // A login answer that also ends with a copy of the token it hands out.
        return length >= tokenAt + 2 * kTokenSize && std::memcmp(tail, opened + tokenAt, kTokenSize) == 0;
    }
    // Holds until the next KvarSec_InstallSessionKey: later answers in this session are passed on
    // whole.
    context->tokenAbsent = true;
    return false;
}

// Unprotected answers get through only where a request would: the exempt
// commands, other services, and error packets (which carry nothing but a
// refusal, and come unprotected when the processor cannot open a request).
bool mayArriveUnprotected(const uint8_t *packet)
{
    KVARHDR header;
    std::memcpy(&header, packet, sizeof header);
    return header.Command == KVAR_ERROR_COMMAND || !KvarSec_MustProtect(&header);
}

int tagFailed(KvarSecContext *context, int result)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, result == dwosrv::kResultIncorrectGcmTag
                                     ? "KvarSec_ProcessRecvPacket: GCM tag mismatch\n"
                                     : "KvarSec_ProcessRecvPacket: Decryption failed\n");
    // One failure may be a single damaged packet, and the nonce has moved on regardless, so the
    // next answer can still open. A success in between sets the count back to 0.
    if (++context->tagFailures >= 2)
        context->broken = true;
    return EACCES;
}

} // namespace

// Turns a received packet into its plain form in the caller's buffer and reports its length, which
// stays 0 on every error. The wire buffer must hold at least the 8 header bytes, because the flag
// in byte 7 is read first.
int KvarSec_ProcessRecvPacket(KvarSecContext *context, const void *wire, uint32_t wireLength, void *plain,
                              uint32_t plainCapacity, uint32_t *plainLength)
{
    const uint8_t *in = static_cast<const uint8_t *>(wire);
    *plainLength = 0;
    if (!(in[7] & 1)) {
        // Before a key is installed, any unprotected packet passes. Afterwards an unexpected one
        // ends the session at once, without the second chance that a tag failure gets.
        if (context && context->keyed && !mayArriveUnprotected(in)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_ProcessRecvPacket: Unprotected packet refused\n");
            context->broken = true;
            return EACCES;
        }
        // Here the received length counts, not the one in the header. A packet larger than the
        // caller's buffer is cut and still returns 0.
        const uint32_t copied = std::min(wireLength, plainCapacity);
        std::memcpy(plain, in, copied);
        *plainLength = copied;
        return 0;
    }
    if (!context || !context->keyed)
        return EACCES;
    // Every protected packet received used up one receive nonce on the processor's side.
    const uint32_t length = packetLength(in);
    // An answer without the token is only the tag longer than its plain form.
    if (length > wireLength || length < sizeof(KVARHDR) + kTagSize) {
        // The packet is lost, but the count has to follow the processor's; otherwise the next good
        // answer would be opened with the wrong nonce.
        advanceNonce(context->receiveNonce);
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                     wireLength, length);
        return EPROTO;
    }
    // Opened means header, payload and token, if there is one; sealed is the same without the
    // header. A Login answer with a trailing token comes as 104 bytes: 88 opened, 80 sealed, and
    // 56 handed on. With room for just 56 bytes it is decrypted in the context and then copied.
    const uint32_t openedLength = length - kTagSize;
    const uint32_t sealedLength = openedLength - uint32_t(sizeof(KVARHDR));
    // Decrypt straight into the caller's buffer when the whole opened packet fits.
    uint8_t *target = openedLength <= plainCapacity ? static_cast<uint8_t *>(plain) : context->decrypt;
    size_t written = sealedLength;
    const int result = context->cipher.DecryptGCM(in + sizeof(KVARHDR), sealedLength, target + sizeof(KVARHDR),
                                                  &written, context->receiveNonce, kNonceSize,
                                                  in + sizeof(KVARHDR) + sealedLength, kTagSize);
    advanceNonce(context->receiveNonce);
    if (result != 0) {
        // Whatever the cipher wrote before the tag failed has not been authenticated, so it is
        // wiped, in the caller's buffer too.
        dwosrv::ZeroMemory(target + sizeof(KVARHDR), sealedLength);
        return tagFailed(context, result);
    }
    context->tagFailures = 0;
    std::memcpy(target, in, sizeof(KVARHDR));
    uint32_t handed = openedLength;
    // The token neither counts against the caller's buffer nor reaches it.
    if (endsWithToken(context, target, openedLength)) {
        handed -= kTokenSize;
        dwosrv::ZeroMemory(target + handed, kTokenSize);
    }
    // The header came from the wire with the protected length, so it gets the plain one. The
    // protected flag in byte 7 stays set.
    setPacketLength(target, handed);
    // The answer went through the context's buffer. A caller whose buffer is too small gets the
    // first part and a shorter *plainLength, while the header still shows the full length.
    if (target != plain) {
        std::memcpy(plain, target, std::min(handed, plainCapacity));
        dwosrv::ZeroMemory(context->decrypt, openedLength);
        handed = std::min(handed, plainCapacity);
    }
    *plainLength = handed;
    return 0;
}

// True after two tag failures in a row or a refused unprotected packet; installing a new key
// clears it. A null context is not broken.
bool KvarSec_SessionBroken(const KvarSecContext *context)
{
    return context && context->broken;
}

// Hands out the 32-byte session token, not the AES key. A short buffer gives ERANGE even without a
// session; EOPNOTSUPP means that nobody is logged in on this context.
int KvarSec_GetSessionKey(KvarSecContext *context, void *buffer, uint32_t length)
{
    if (length < kTokenSize)
        return ERANGE;
    if (!context || !context->token[0])
        return EOPNOTSUPP;
    std::memcpy(buffer, context->token, kTokenSize);
    return 0;
}

int KvarUseCredentials(const dwosrv::Credentials *credentials)
{
    if (!credentials) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarUseCredentials: Invalid parameter: pCredentials == NULL\n");
        return EINVAL;
    }
    std::lock_guard<std::mutex> lock(credentialsMutex());
    // The old credentials go first, so they are gone even when the new ones turn out to be
    // unusable. Nothing is sent here; the new ones are used at the next KvarSec_Authenticate.
    g_credentials.Release();
    g_privileges = 0;
    return credentialResult(ProcessCredentials(credentials, &g_credentials));
}

int KvarLoadCredentials(dwosrv::Credentials *credentials, const char *path)
{
    return credentialResult(LoadCredentialsFromFile(credentials, path));
}

int KvarSaveCredentials(const dwosrv::Credentials *credentials, const char *path)
{
    return credentialResult(SaveCredentialsToFile(credentials, path));
}

int KvarClearCredentials(dwosrv::Credentials *credentials)
{
    if (!credentials)
        return EINVAL;
    // Releases the caller's own structure. The record stored by KvarUseCredentials is separate and
    // stays in force.
    dwosrv::ReleaseCredentials(*credentials);
    return 0;
}

int KvarCredentialsNotNeeded()
{
    if (g_disabled)
        return 1;
    // Uses the generation already known, without a query; while it is still 0, the stored
    // credential type decides.
    const int generation = g_generation;
    if (generation >= 1 && generation <= 4)
        return 1;
    std::lock_guard<std::mutex> lock(credentialsMutex());
    return g_credentials.type != 0 ? 1 : 0;
}

// Tries the credentials on a channel of its own: one GetFenloxInfo exchange that succeeds means
// they are good. EACCES means refused; other errors mean that the exchange itself did not work.
int KvarVerifyCredentials()
{
    if (g_disabled)
        return EOPNOTSUPP;
    // Generations 1 to 4 have nothing to check. A failed query gives -1, which goes on, so that
    // the channel below reports the real error.
    if (KvarIsSecuritySupported() == 0)
        return 0;
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarVerifyCredentials: Checking credentials\n");
    HCHANNEL channel = nullptr;
    int result = KvarCreate(&channel, KVAR_CHANNEL_CREDENTIALS);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VerifySecurity: KvarCreate failed (%d)\n", result);
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarVerifyCredentials: Can't communicate with BMC\n");
        return result;
    }
    uint8_t request[8] = {};
    setHeader(request, sizeof request, KVAR_SEQ_CREDENTIAL_CHECK, kCmdGetFenloxInfo, 0);
    uint8_t response[kFenloxInfoResponseSize] = {};
    result = KvarPacketExchange(channel, request, response, sizeof response, kStatusTimeoutMs);
    // The exchange can succeed while the processor refuses the command; the status word tells, and
    // the refusal is treated below like EACCES.
    if (result == 0 && getLe32(response + 8) != 0)
        result = ENOEXEC;
    KvarClose(channel);
    if (result == 0) {
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarVerifyCredentials: Credentials are valid\n");
        return 0;
    }
    if (result == ENOEXEC || result == EACCES) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VerifySecurity: Security is required\n");
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarVerifyCredentials: Credentials ARE NOT valid\n");
        return EACCES;
    }
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "VerifySecurity: Transaction failed (%d)\n", result);
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarVerifyCredentials: Can't communicate with BMC\n");
    return result;
}

// Returns the bits recorded by the last login in this process, on whichever channel it took place.
int KvarGetUserPrivileges(uint32_t *privileges)
{
    if (!privileges) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarGetUserPrivileges: Invalid parameter: pPrivileges == NULL\n");
        return EINVAL;
    }
    // Zero stands for no login recorded, so the credentials are checked first. That check returns
    // 0 without any login on generations 1 to 4, and the privileges are then reported as 0.
    if (g_privileges == 0) {
        if (const int result = KvarVerifyCredentials())
            return result;
    }
    *privileges = g_privileges;
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarGetUserPrivileges: Privilege bits = %08X\n", unsigned(*privileges));
    return 0;
}
