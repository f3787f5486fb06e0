// The processor's side of channel security, with its own OpenSSL calls.
#include "security.h"

#include "ctl.h"
#include "processor.h"
#include "redfishservice.h"

#include "dwosrv/implementationchoices.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qmxsim {
namespace security {

namespace {

constexpr uint16_t kGetStatus = 2;
constexpr uint16_t kLogin = 120;
constexpr uint16_t kGetFenloxInfo = 292;
constexpr uint16_t kGetCertificate = 320;
constexpr uint16_t kKeyAgreement = 321;
constexpr uint16_t kLoginWithCert = 330;
constexpr uint16_t kPing = 0x0FFF;
constexpr uint32_t kAccessDenied = 0xFFFF0004u;
constexpr uint32_t kCommandFailed = 1;
constexpr size_t kTokenSize = 32;
constexpr size_t kTagSize = 16;
constexpr size_t kNonceSize = 12;
// seal counts the header, the token and the tag against this limit.
constexpr size_t kMaxPacket = 4096;

// One node's channel. keyAgreement sets the keys and login or loginWithCert the token;
// getCertificate wipes everything and so starts the sequence again.
struct Session
{
    bool keyed = false;
    uint8_t key[32] = {};
    // Each direction has its own nonce: this one comes from the host's key agreement request and
    // opens its packets, sendNonce is drawn here and seals the replies. Both move on with each
    // packet.
    uint8_t receiveNonce[kNonceSize] = {};
    uint8_t sendNonce[kNonceSize] = {};
    uint8_t token[kTokenSize] = {};
    bool loggedIn = false;
    // SHA-384 over the key agreement's request and reply; loginWithCert checks the client's
    // signature against it.
    uint8_t transcript[48] = {};
    EVP_PKEY *ecdh = nullptr; // offered by the last GetCertificate

    // The key pair is freed first, since cleansing the whole struct also clears its pointer. This
    // works only while all members are plain data: a std::string here would be destroyed by it.
    // Session has no destructor, so it must be wiped before it is erased, or the key pair leaks.
    void wipe()
    {
        EVP_PKEY_free(ecdh);
        OPENSSL_cleanse(this, sizeof *this);
        keyed = false;
        loggedIn = false;
        ecdh = nullptr;
    }
};

struct User
{
    std::string password;
    uint32_t privileges = 0;
};

// The mutex guards all members, the OpenSSL objects included. Helpers that take a SecurityState or
// Session reference expect the caller to hold it.
struct SecurityState
{
    std::mutex mutex;
    std::map<int, Session> sessions;
    X509 *certificate = nullptr;
    EVP_PKEY *certificateKey = nullptr;
    // Null until the first trust-client; certificate logins are refused till then.
    X509_STORE *clientTrust = nullptr;
    std::map<std::string, User> users;
    bool protectionRequired = false; // unprotected commands refused at any state
    // The fault counters say how many more times each fault strikes; every strike takes one off,
    // and 0 means none.
    int badTag = 0;
    int badSignature = 0;
    int wrongNonce = 0;
    int unprotectedReply = 0;  // replies sent without protection
    int badCertificate = 0;    // GetCertificate answers with a corrupt certificate
    int keyAgreementDelayMs = 0; // the next KeyAgreement answers this late
    // Whether protected replies end with the session token (the two readings
    // of the protected packet's form); in that reading the login answers'
    // token field is their trailing token, and off sends every answer at its
    // own size.
    bool tokenInReplies = true;
    // The user-name logins seen, "NAME ok" or "NAME refused", oldest first.
    std::vector<std::string> logins;
};

SecurityState &state()
{
    static SecurityState instance;
    return instance;
}

// The last four bytes are a little-endian counter, the first eight stay fixed: FF 00 00 00 becomes
// 00 01 00 00. Host and processor must step in time, or the next tag does not match.
void advance(uint8_t *nonce)
{
    uint32_t counter = uint32_t(nonce[8]) | uint32_t(nonce[9]) << 8 | uint32_t(nonce[10]) << 16 |
                       uint32_t(nonce[11]) << 24;
    ++counter;
    for (int i = 0; i < 4; ++i)
        nonce[8 + i] = uint8_t(counter >> (8 * i));
}

// The four commands excepted include the ones that set up the key, which cannot be protected by it
// yet. The top bit of the command field is masked off before comparing. packet must hold at least
// 7 bytes.
bool isProtectedCommand(const Bytes &packet)
{
    const uint16_t command = get16(packet, 4) & 0x7FFF;
    return packet[6] == 0 && command != kGetStatus && command != kGetCertificate &&
           command != kKeyAgreement && command != kPing;
}

// GCM without additional data; false when the tag does not match.
bool gcm(bool encrypt, const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t length,
         uint8_t *out, uint8_t *tag)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    // No nonce length is set because GCM's default of 12 bytes equals kNonceSize. When decrypting,
    // out is filled before the tag is checked, so the caller must discard it on false.
    bool ok = context && EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(context, out, &written, in, int(length)) == 1;
    // Decryption needs the expected tag before the final call, which does the comparing;
    // encryption can fetch its tag only after that call.
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(context, out + written, &last) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

// A 12-byte failure answer. Bytes 2, 3 and 6 are taken over from the request; bytes 4 and 5 are
// copied too but then overwritten with 0xFFFF. Byte 7 stays 0, so the bit that marks a protected
// packet is clear. request must hold at least 7 bytes.
Bytes unprotectedError(const Bytes &request, uint32_t code)
{
    Bytes reply(12, 0);
    for (size_t i = 2; i < 7; ++i)
        reply[i] = request[i];
    put16(reply, 0, 12);
    put16(reply, 4, 0xFFFF);
    put32(reply, 8, code);
    return reply;
}

// The processor's own certificate: a fresh self-signed RSA-2048 one unless
// `ctl security certificate` loaded another.
bool ensureIdentity(SecurityState &s)
{
    // Made on first need and then kept, so later calls return the same certificate until another
    // is loaded.
    if (s.certificate && s.certificateKey)
        return true;
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from an hour ago, so that a host whose clock runs a little behind accepts it.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3650L * 24 * 3600);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("qmxsim processor"), -1, -1, 0);
        // Issuer and subject are the same name, as self-signing requires. X509_sign returns the
        // signature's size, not 1, hence the different test.
        ok = X509_set_issuer_name(certificate, name) == 1 && X509_set_pubkey(certificate, key) == 1 &&
             X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (!ok) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        std::fprintf(stderr, "qmxsim: cannot make the processor certificate\n");
        return false;
    }
    s.certificate = certificate;
    s.certificateKey = key;
    return true;
}

// Creates a blank session for a node not seen before. The reference stays good while other nodes
// are added, but not once resetNode erases this one, so it must not be kept across an unlock.
Session &sessionOf(SecurityState &s, int node)
{
    return s.sessions[node];
}

// K = SHA-384(secret) padded to 64 bytes; the key is the first 32 bytes of
// HMAC-SHA-512(K, LE32(1) | label | 0 | context | LE32(512)).
bool deriveChannelKey(const uint8_t *secret, size_t length, uint8_t *key)
{
    // SHA-384 fills 48 bytes; the 16 zeros after them are the padding.
    uint8_t k[64] = {};
    unsigned int kLength = 0;
    if (EVP_Digest(secret, length, k, &kLength, EVP_sha384(), nullptr) != 1)
        return false;
    Bytes input = {1, 0, 0, 0};
    const auto *label = reinterpret_cast<const uint8_t *>(dwosrv::choices::kChannelKdfLabel);
    input.insert(input.end(), label, label + std::strlen(dwosrv::choices::kChannelKdfLabel));
    input.push_back(0);
    const auto *context = reinterpret_cast<const uint8_t *>(dwosrv::choices::kChannelKdfContext);
    input.insert(input.end(), context, context + std::strlen(dwosrv::choices::kChannelKdfContext));
    // 512 in little-endian: the length in bits of the whole HMAC output, not of the 32 bytes kept
    // from it.
    const uint8_t bits[4] = {0x00, 0x02, 0x00, 0x00};
    input.insert(input.end(), bits, bits + 4);
    uint8_t mac[64];
    unsigned int macLength = 0;
    const bool ok = HMAC(EVP_sha512(), k, sizeof k, input.data(), input.size(), mac, &macLength) != nullptr;
    if (ok)
        std::memcpy(key, mac, 32);
    // Both buffers hold key material and are erased whether or not the HMAC succeeded.
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(mac, sizeof mac);
    return ok;
}

// Signs a finished digest without hashing it again, so length must be the output size of md. The
// digest type still has to be set, because an RSA signature encodes it.
bool signDigest(EVP_PKEY *key, const EVP_MD *md, const uint8_t *digest, size_t length, Bytes &signature)
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    size_t size = 0;
    // The call without a buffer returns the largest possible size. The second may report fewer
    // bytes, as EC signatures vary in length, so the signature is cut to what was written.
    bool ok = context && EVP_PKEY_sign_init(context) == 1 && EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
              EVP_PKEY_sign(context, nullptr, &size, digest, length) == 1;
    if (ok) {
        signature.assign(size, 0);
        ok = EVP_PKEY_sign(context, signature.data(), &size, digest, length) == 1;
        signature.resize(size);
    }
    EVP_PKEY_CTX_free(context);
    return ok;
}

// EVP_PKEY_verify returns 0 for a wrong signature and may return a negative number for an error;
// both count as false.
bool verifyDigest(EVP_PKEY *key, const EVP_MD *md, const uint8_t *digest, size_t length, const uint8_t *signature,
                  size_t signatureLength)
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = context && EVP_PKEY_verify_init(context) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
                    EVP_PKEY_verify(context, signature, signatureLength, digest, length) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}

// The same token also goes to the Redfish service as a string, so it consists of letters and
// digits only.
Bytes randomToken()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t random[kTokenSize];
    RAND_bytes(random, sizeof random);
    Bytes token(kTokenSize);
    for (size_t i = 0; i < kTokenSize; ++i)
        token[i] = uint8_t(alphabet[random[i] % 62]);
    return token;
}

// Reads a fixed-width text field. It ends at the first zero byte, at the field's width or at the
// packet's end, so a completely filled field needs no terminator.
std::string fixedText(const Bytes &packet, size_t at, size_t room)
{
    std::string text;
    for (size_t i = at; i < at + room && i < packet.size() && packet[i]; ++i)
        text.push_back(char(packet[i]));
    return text;
}

// Login and LoginWithCert answers (Logout shares Login's command): their
// last 32 bytes are a token field, the new token (or, of a Logout, the
// ending one).
bool endsWithTokenField(const Bytes &reply)
{
    // The sizes are those the two handlers reply with: 56 for Login and 44 for LoginWithCert.
    // Refused logins keep the full size and match too; an unprotectedError answer carries another
    // command and does not.
    const uint16_t command = get16(reply, 4) & 0x7FFF;
    return (command == kLogin && reply.size() == 24 + kTokenSize) ||
           (command == kLoginWithCert && reply.size() == 12 + kTokenSize);
}

} // namespace

// Checks an incoming packet and opens it in place. nullopt means go on with packet as it now is; a
// returned packet is the refusal to send instead. opened becomes true only when protection was
// taken off, and tells such requests from those that came in plain.
std::optional<Bytes> guard(int node, Bytes &packet, bool *opened)
{
    *opened = false;
    if (packet[6] != 0)
        return std::nullopt; // other services travel unprotected
    const uint16_t command = get16(packet, 4) & 0x7FFF;
    const bool mustProtect = isProtectedCommand(packet);
    // Either source can demand protection: the processor's security state here, or "required"
    // through ctl. Only the first also makes a protected command need a login.
    const bool required = facts().securityState > 3;
    SecurityState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session &session = sessionOf(s, node);
    if (!mustProtect)
        return std::nullopt;
    // Bit 0 of byte 7 marks a protected packet.
    if (!(packet[7] & 1)) {
        if (required || s.protectionRequired)
            return unprotectedError(packet, kAccessDenied);
        return std::nullopt;
    }
    // The low 14 bits of the first field are the length. Header, token and tag make 8 + 32 + 16 =
    // 56 bytes the least a protected packet can have, and the check keeps the subtractions below
    // from wrapping.
    const size_t length = get16(packet, 0) & 0x3FFF;
    if (!session.keyed || length > packet.size() || length < 8 + kTokenSize + kTagSize)
        return unprotectedError(packet, kAccessDenied);
    Bytes plain(length - kTagSize, 0);
    std::memcpy(plain.data(), packet.data(), 8);
    // In a packet of 100 bytes the ciphertext takes bytes 8 to 83 and the tag 84 to 99. The
    // decrypted text ends with the 32-byte token.
    const bool ok = gcm(false, session.key, session.receiveNonce, packet.data() + 8, length - 8 - kTagSize,
                        plain.data() + 8, packet.data() + length - kTagSize);
    // Moves on even when the tag was wrong: a refused packet uses up its nonce. Packets refused
    // further up do not.
    advance(session.receiveNonce);
    if (!ok) {
        std::fprintf(stderr, "qmxsim: node %d: protected request refused (tag)\n", node);
        return unprotectedError(packet, kAccessDenied);
    }
    const uint8_t *token = plain.data() + plain.size() - kTokenSize;
    // A login has no valid token to show yet. Logout shares Login's command and is exempt with it.
    const bool exempt = command == kLogin || command == kLoginWithCert;
    const bool tokenOk = session.loggedIn && std::memcmp(token, session.token, kTokenSize) == 0;
    // Within a login the token must match. Without one, the command passes only while the security
    // state does not demand protection, and its token is then ignored.
    if (!exempt && ((session.loggedIn && !tokenOk) || (required && !session.loggedIn)))
        return unprotectedError(packet, kAccessDenied);
    // Removes the token, corrects the length and clears the flag, so the handlers see the same
    // form as an unprotected request. The 100-byte packet above ends up with 52 bytes.
    plain.resize(plain.size() - kTokenSize);
    put16(plain, 0, uint16_t(plain.size()));
    plain[7] &= uint8_t(~1u);
    packet.swap(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    *opened = true;
    return std::nullopt;
}

// Protects a reply in place with the node's key. Replies shorter than a header are left as they
// are.
void seal(int node, Bytes &reply)
{
    if (reply.size() < 8)
        return;
    SecurityState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An injected fault: the reply goes out in plain and the send nonce does not move.
    if (s.unprotectedReply > 0) {
        --s.unprotectedReply;
        return;
    }
    Session &session = sessionOf(s, node);
    // The largest reply that still fits is 4096 - 32 - 16 = 4048 bytes; the token's room is
    // counted even when none is appended. A node without a key takes this way too.
    if (!session.keyed || reply.size() + kTokenSize + kTagSize > kMaxPacket) {
        // Too big to protect: the host sees an unprotected failure.
        reply = unprotectedError(reply, 0xFFFF0002u);
        return;
    }
    // The login answers already end with their token field, which is the
    // trailing token of that reading.
    const bool appendToken = s.tokenInReplies && !endsWithTokenField(reply);
    // A 12-byte reply has 4 bytes after its header; with the token 36 are encrypted, and with
    // header and tag the packet is 60 bytes long. A 56-byte login answer gets no second token and
    // comes to 72.
    const size_t clearLength = reply.size() - 8 + (appendToken ? kTokenSize : 0);
    Bytes clear(reply.begin() + 8, reply.end());
    if (appendToken)
        clear.insert(clear.end(), session.token, session.token + kTokenSize);
    Bytes wire(8 + clearLength + kTagSize, 0);
    std::memcpy(wire.data(), reply.data(), 8);
    // The header travels unencrypted, with the length now covering the whole protected packet.
    put16(wire, 0, uint16_t(wire.size()));
    wire[7] |= 1;
    gcm(true, session.key, session.sendNonce, clear.data(), clearLength, wire.data() + 8,
        wire.data() + 8 + clearLength);
    advance(session.sendNonce);
    // Spoils the tag only after sealing. The send nonce has already moved on, so the next reply
    // opens normally.
    if (s.badTag > 0) {
        --s.badTag;
        wire[wire.size() - 1] ^= 0x01;
    }
    // clear still holds the plain reply and the session token.
    OPENSSL_cleanse(clear.data(), clear.size());
    reply.swap(wire);
}

namespace {

// Looks the node up with find, as sessionOf would create an entry just to delete it. The Redfish
// service has to be told before wipe erases the token.
void resetNode(int node)
{
    SecurityState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.sessions.find(node);
    if (it != s.sessions.end()) {
        // The session ends with the channel: its token no longer opens the Redfish service.
        if (it->second.loggedIn)
            redfishForgetChannelToken(std::string(reinterpret_cast<const char *>(it->second.token), kTokenSize));
        it->second.wipe();
        s.sessions.erase(it);
    }
}

// Registers during static initialisation, so no start-up code has to call it.
const bool g_resetRegistered [[maybe_unused]] = registerChannelResetHandler(resetNode);

} // namespace

// The first step of a channel: sends the certificate and a new ECDH public key signed with the
// certificate's key. Each variable part has a length in front and a fixed room: the certificate
// 3072 bytes from 14, the point 256 from 3088, the signature 256 from 3346, which ends at 3602.
QMXSIM_SERVICE(getCertificate, 0, kGetCertificate)
{
    Bytes reply = makeReply(request, 3602);
    SecurityState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session &session = sessionOf(s, request.node);
    // Asking for the certificate ends the node's existing session at once, even if this request
    // then fails.
    session.wipe();
    unsigned char *der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, so der has to be freed
    // on both ways out.
    const int derLength = ensureIdentity(s) ? i2d_X509(s.certificate, &der) : -1;
    EVP_PKEY *ecdh = EVP_EC_gen("P-384");
    uint8_t point[256];
    size_t pointLength = 0;
    uint8_t digest[64];
    Bytes signature;
    // The certificate's length is checked against its room before anything is copied. An
    // uncompressed P-384 point has 97 bytes and fits easily. The signature covers the SHA-512
    // digest of the point alone.
    const bool ok = derLength > 0 && derLength <= 3072 && ecdh &&
                    EVP_PKEY_get_octet_string_param(ecdh, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                                    &pointLength) == 1 &&
                    EVP_Digest(point, pointLength, digest, nullptr, EVP_sha512(), nullptr) == 1 &&
                    signDigest(s.certificateKey, EVP_sha512(), digest, sizeof digest, signature);
    if (!ok) {
        OPENSSL_free(der);
        EVP_PKEY_free(ecdh);
        put32(reply, 8, kCommandFailed);
        return reply;
    }
    // Flips a bit in the middle of the signature; length and form stay right, so only verifying it
    // shows the fault.
    if (s.badSignature > 0) {
        --s.badSignature;
        signature[signature.size() / 2] ^= 0x40;
    }
    put16(reply, 12, uint16_t(derLength));
    std::memcpy(reply.data() + 14, der, size_t(derLength));
    if (s.badCertificate > 0) {
        --s.badCertificate;
        std::memset(reply.data() + 14, 0x5A, 16); // no longer DER
    }
    put16(reply, 3086, uint16_t(pointLength));
    std::memcpy(reply.data() + 3088, point, pointLength);
    // A signature beyond its room (RSA-4096) is left out; only ECDHE needs it.
    if (signature.size() <= 256) {
        put16(reply, 3344, uint16_t(signature.size()));
        std::memcpy(reply.data() + 3346, signature.data(), signature.size());
    }
    OPENSSL_free(der);
    // The session owns the key pair from here on; until this line the failure branch above frees
    // it. keyAgreement uses it once.
    session.ecdh = ecdh;
    return reply;
}

namespace {

// The host's point has its length at byte 8 and its data from 10, in a room of 256 bytes. The
// caller has already made sure that the packet reaches that far. Fails when no getCertificate came
// before.
bool agreeEcdhe(Session &session, const Bytes &packet, uint8_t *key)
{
    const size_t length = get16(packet, 8);
    if (!session.ecdh || length == 0 || length > 256)
        return false;
    // The peer key needs its curve before it can take an encoded point, so the parameters are
    // copied from the key pair offered.
    EVP_PKEY *peer = EVP_PKEY_new();
    bool ok = peer && EVP_PKEY_copy_parameters(peer, session.ecdh) == 1 &&
              EVP_PKEY_set1_encoded_public_key(peer, packet.data() + 10, length) == 1;
    EVP_PKEY_CTX *context = ok ? EVP_PKEY_CTX_new(session.ecdh, nullptr) : nullptr;
    // The P-384 secret is 48 bytes long. It serves only as input to deriveChannelKey and is erased
    // in any case.
    uint8_t secret[64];
    size_t secretLength = sizeof secret;
    ok = context && EVP_PKEY_derive_init(context) == 1 && EVP_PKEY_derive_set_peer(context, peer) == 1 &&
         EVP_PKEY_derive(context, secret, &secretLength) == 1 && deriveChannelKey(secret, secretLength, key);
    OPENSSL_cleanse(secret, sizeof secret);
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(peer);
    return ok;
}

// The host picks the channel key and sends it wrapped twice: a 32-byte AES key encrypted for the
// certificate (length at 8, data from 10), and the channel key encrypted with that AES key (IV at
// 266, length at 284, data from 286). The limit of 598 makes the data end at 884, where the host's
// nonce begins.
bool agreeRsa(SecurityState &s, const Bytes &packet, uint8_t *key)
{
    const size_t rsaLength = get16(packet, 8);
    const size_t wrappedLength = get16(packet, 284);
    if (rsaLength == 0 || rsaLength > 256 || wrappedLength == 0 || wrappedLength > 598 || !s.certificateKey)
        return false;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(s.certificateKey, nullptr);
    uint8_t wrappingKey[512];
    size_t wrappingLength = sizeof wrappingKey;
    bool ok = context && EVP_PKEY_decrypt_init(context) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(context, wrappingKey, &wrappingLength, packet.data() + 10, rsaLength) == 1 &&
              wrappingLength == 32;
    EVP_PKEY_CTX_free(context);
    EVP_CIPHER_CTX *cipher = ok ? EVP_CIPHER_CTX_new() : nullptr;
    // CBC decryption may need up to one block more than its input: 598 + 16 = 614, which fits.
    uint8_t plain[640];
    int written = 0, last = 0;
    // If the RSA step failed, cipher is null and the chain stops here. A 32-byte key arrives as 48
    // bytes because of the padding, which the final call removes; any other plain length is
    // refused.
    ok = cipher && EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, wrappingKey, packet.data() + 266) == 1 &&
         EVP_DecryptUpdate(cipher, plain, &written, packet.data() + 286, int(wrappedLength)) == 1 &&
         EVP_DecryptFinal_ex(cipher, plain + written, &last) == 1 && written + last == 32;
    EVP_CIPHER_CTX_free(cipher);
    if (ok)
        std::memcpy(key, plain, 32);
    OPENSSL_cleanse(wrappingKey, sizeof wrappingKey);
    OPENSSL_cleanse(plain, sizeof plain);
    return ok;
}

} // namespace

// The second step: agrees on the key and exchanges the nonces. Success leaves the session keyed
// but logged out, so a login has to follow.
QMXSIM_SERVICE(keyAgreement, 0, kKeyAgreement)
{
    Bytes reply = makeReply(request, 28);
    const Bytes &packet = request.packet;
    // The last byte used is the method at 900. This one check covers all fixed offsets read here
    // and in the two agree functions.
    if (packet.size() < 901) {
        put32(reply, 8, kCommandFailed);
        return reply;
    }
    SecurityState &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Applies to one request only. The lock is released while sleeping so that other nodes are
    // still served; the session is looked up afterwards because a channel reset may erase it
    // meanwhile.
    if (const int delayMs = s.keyAgreementDelayMs) {
        s.keyAgreementDelayMs = 0;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        lock.lock();
    }
    Session &session = sessionOf(s, request.node);
    uint8_t key[32];
    // 1 selects ECDHE; any other value is taken as RSA.
    const bool ok = packet[900] == 1 ? agreeEcdhe(session, packet, key) : agreeRsa(s, packet, key);
    // The pair is dropped after one attempt, failed or not, so another ECDHE agreement needs a new
    // getCertificate. The RSA way does not depend on it.
    EVP_PKEY_free(session.ecdh);
    session.ecdh = nullptr;
    if (!ok) {
        std::fprintf(stderr, "qmxsim: node %d: key agreement failed\n", request.node);
        session.wipe();
        put32(reply, 8, kCommandFailed);
        return reply;
    }
    uint8_t nonce[kNonceSize];
    RAND_bytes(nonce, sizeof nonce);
    // This fault sends the host its own nonce back as the processor's.
    if (s.wrongNonce > 0) {
        --s.wrongNonce;
        std::memcpy(nonce, packet.data() + 884, kNonceSize);
    }
    std::memcpy(reply.data() + 12, nonce, kNonceSize);
    session.keyed = true;
    session.loggedIn = false;
    std::memset(session.token, 0, kTokenSize);
    std::memcpy(session.key, key, sizeof key);
    // The host's nonce at 884 is the one it seals with, so it opens requests; the one put into the
    // reply seals answers.
    std::memcpy(session.receiveNonce, packet.data() + 884, kNonceSize);
    std::memcpy(session.sendNonce, nonce, kNonceSize);
    OPENSSL_cleanse(key, sizeof key);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    unsigned int hashLength = 0;
    // Covers request bytes 8 to 900 (893 bytes) and reply bytes 8 to 27 (20 bytes). It must run
    // after the nonce is in the reply, or the host's own transcript would differ. Without a digest
    // the session is not usable and loses its key.
    if (!md || EVP_DigestInit_ex(md, EVP_sha384(), nullptr) != 1 ||
        EVP_DigestUpdate(md, packet.data() + 8, 893) != 1 || EVP_DigestUpdate(md, reply.data() + 8, 20) != 1 ||
        EVP_DigestFinal_ex(md, session.transcript, &hashLength) != 1)
        session.keyed = false;
    EVP_MD_CTX_free(md);
    return reply;
}

// Login by user name, and Logout. The name takes 128 bytes from 12 and the password 128 from 140,
// hence the minimum of 268. Without an agreed key both are refused.
QMXSIM_SERVICE(login, 0, kLogin)
{
    Bytes reply = makeReply(request, 56);
    const Bytes &packet = request.packet;
    SecurityState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session &session = sessionOf(s, request.node);
    if (packet.size() < 268 || !session.keyed) {
        put32(reply, 8, kCommandFailed);
        return reply;
    }
    // 1 at byte 8 means Logout.
    if (get32(packet, 8) == 1) {
        // With trailing tokens the answer ends with the session's own, as any
        // answer within it; otherwise the field stays zero.
        if (s.tokenInReplies)
            std::memcpy(reply.data() + 24, session.token, kTokenSize);
        session.loggedIn = false;
        // The token is needed here to tell the Redfish service which one ends, so it is zeroed
        // only afterwards.
        redfishForgetChannelToken(std::string(reinterpret_cast<const char *>(session.token), kTokenSize));
        std::memset(session.token, 0, kTokenSize);
        return reply;
    }
    const auto user = s.users.find(fixedText(packet, 12, 128));
    std::string password = fixedText(packet, 140, 128);
    // An unknown name and a wrong password lead to the same answer.
    const bool ok = user != s.users.end() && user->second.password == password;
    OPENSSL_cleanse(&password[0], password.size());
    // Once 10000 entries are held, later logins are not listed; the oldest ones stay.
    if (s.logins.size() < 10000)
        s.logins.push_back(fixedText(packet, 12, 128) + (ok ? " ok" : " refused"));
    // A refused login leaves the session as it was, so an earlier login on this node goes on.
    if (!ok) {
        std::fprintf(stderr, "qmxsim: node %d: login refused\n", request.node);
        put32(reply, 8, kCommandFailed);
        return reply;
    }
    const Bytes token = randomToken();
    std::memcpy(session.token, token.data(), kTokenSize);
    // Makes the channel's token known to the Redfish service as well; Logout and a channel reset
    // take it back.
    redfishAcceptChannelToken(std::string(token.begin(), token.end()));
    session.loggedIn = true;
    put32(reply, 20, user->second.privileges);
    std::memcpy(reply.data() + 24, token.data(), kTokenSize);
    return reply;
}

// Login by client certificate. The signature has 512 bytes of room from 24 and the certificate
// 3064 from 536, which together end at 3600.
QMXSIM_SERVICE(loginWithCert, 0, kLoginWithCert)
{
    Bytes reply = makeReply(request, 44);
    const Bytes &packet = request.packet;
    SecurityState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session &session = sessionOf(s, request.node);
    // A shorter packet yields lengths of 0, which the check below refuses.
    const size_t certificateLength = packet.size() >= 3600 ? get32(packet, 16) : 0;
    const size_t signatureLength = packet.size() >= 3600 ? get32(packet, 20) : 0;
    bool ok = session.keyed && s.clientTrust && certificateLength > 0 && certificateLength <= 3064 &&
              signatureLength > 0 && signatureLength <= 512;
    // d2i_X509 moves the pointer it is given, so it gets a variable of its own.
    const unsigned char *der = ok ? packet.data() + 536 : nullptr;
    X509 *client = ok ? d2i_X509(nullptr, &der, long(certificateLength)) : nullptr;
    X509_STORE_CTX *verify = client ? X509_STORE_CTX_new() : nullptr;
    // The certificate must chain to one added by trust-client; no intermediates from the host are
    // considered. The signature over the transcript then proves that the client holds the private
    // key and took part in this very key agreement, so one from another session does not pass.
    ok = verify && X509_STORE_CTX_init(verify, s.clientTrust, client, nullptr) == 1 &&
         X509_verify_cert(verify) == 1 &&
         verifyDigest(X509_get0_pubkey(client), EVP_sha384(), session.transcript, sizeof session.transcript,
                      packet.data() + 24, signatureLength);
    // The context refers to the client certificate and is freed before it. Both calls accept null.
    X509_STORE_CTX_free(verify);
    X509_free(client);
    if (!ok) {
        std::fprintf(stderr, "qmxsim: node %d: certificate login refused\n", request.node);
        put32(reply, 8, kCommandFailed);
        return reply;
    }
    const Bytes token = randomToken();
    std::memcpy(session.token, token.data(), kTokenSize);
    redfishAcceptChannelToken(std::string(token.begin(), token.end()));
    session.loggedIn = true;
    std::memcpy(reply.data() + 12, token.data(), kTokenSize);
    return reply;
}

// The only value filled in is the generation, at byte 12.
QMXSIM_SERVICE(getFenloxInfo, 0, kGetFenloxInfo)
{
    Bytes reply = makeReply(request, 24);
    reply[12] = facts().generation;
    return reply;
}

namespace {

// The caller owns the result. Null stands both for a file that cannot be opened and for one
// without a PEM certificate; further certificates in the file are not read.
X509 *readCertificate(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return certificate;
}

EVP_PKEY *readKey(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return key;
}

// Both files are read and matched before the old pair is replaced, so a failed load changes
// nothing. Sessions already keyed carry on, as they no longer need the certificate.
CtlReply loadCertificate(SecurityState &s, const CtlArgs &args)
{
    X509 *certificate = readCertificate(args[2]);
    EVP_PKEY *key = readKey(args[3]);
    if (!certificate || !key || X509_check_private_key(certificate, key) != 1) {
        X509_free(certificate);
        EVP_PKEY_free(key);
        // Takes the failed read's entries off OpenSSL's error queue, where they would otherwise
        // stay for this thread.
        ERR_clear_error();
        return CtlReply::fail("cannot read a matching certificate and key (PEM)");
    }
    X509_free(s.certificate);
    EVP_PKEY_free(s.certificateKey);
    s.certificate = certificate;
    s.certificateKey = key;
    return CtlReply::ok();
}

// Certificates add up over several calls. The store keeps its own reference, so the local one is
// freed either way.
CtlReply trustClient(SecurityState &s, const std::string &path)
{
    X509 *certificate = readCertificate(path);
    if (!certificate)
        return CtlReply::fail("cannot read the certificate " + path);
    if (!s.clientTrust)
        s.clientTrust = X509_STORE_new();
    const bool ok = s.clientTrust && X509_STORE_add_cert(s.clientTrust, certificate) == 1;
    X509_free(certificate);
    return ok ? CtlReply::ok() : CtlReply::fail("cannot trust " + path);
}

// A session with fixed key, nonces and token, for packets made elsewhere.
CtlReply installSession(SecurityState &s, const CtlArgs &args)
{
    long node = 0;
    Bytes key, hostNonce, processorNonce, token;
    // All values are checked before the session is touched. Lengths count bytes after decoding: 32
    // for the key means 64 hex digits.
    if (!ctlNumber(args[2], 0, 1000, &node) || !fromHex(args[3], &key) || key.size() != 32 ||
        !fromHex(args[4], &hostNonce) || hostNonce.size() != kNonceSize || !fromHex(args[5], &processorNonce) ||
        processorNonce.size() != kNonceSize || !fromHex(args[6], &token) || token.size() != kTokenSize)
        return CtlReply::fail("usage: security session NODE KEY HOSTNONCE PROCESSORNONCE TOKEN (hex)");
    Session &session = sessionOf(s, int(node));
    session.wipe();
    std::memcpy(session.key, key.data(), 32);
    std::memcpy(session.receiveNonce, hostNonce.data(), kNonceSize);
    std::memcpy(session.sendNonce, processorNonce.data(), kNonceSize);
    std::memcpy(session.token, token.data(), kTokenSize);
    session.keyed = true;
    // Counts as logged in without any login. The token is not announced to the Redfish service
    // here.
    session.loggedIn = true;
    return CtlReply::ok();
}

} // namespace

QMXSIM_CTL(securityPacket, "security-packet",
           "open|seal NODE HEX  - a packet through the node's session, as a request would go")
{
    long node = 0;
    Bytes packet;
    if (args.size() != 4 || (args[1] != "open" && args[1] != "seal") || !ctlNumber(args[2], 0, 1000, &node) ||
        !fromHex(args[3], &packet) || packet.size() < 8)
        return CtlReply::fail("usage: security-packet open|seal NODE HEX");
    // No lock is taken in this command, since seal and guard take the mutex themselves. Both move
    // the node's nonce just as real traffic does, so a repeated call gives a different result.
    if (args[1] == "seal") {
        seal(int(node), packet);
        return CtlReply::ok(toHex(packet));
    }
    bool opened = false;
    // guard changes packet in place, so the answer below is the opened form, or the same bytes if
    // the packet was not protected.
    if (std::optional<Bytes> refusal = guard(int(node), packet, &opened))
        return CtlReply::fail("refused " + toHex(*refusal));
    return CtlReply::ok(toHex(packet));
}

QMXSIM_CTL(security, "security",
           "certificate CERT.pem KEY.pem | trust-client CERT.pem | user NAME PASSWORD PRIVILEGES |"
           " user-without-password NAME PRIVILEGES |"
           " required | optional (protection without login) | session NODE KEY HOSTNONCE QMXNONCE TOKEN |"
           " token-in-replies on|off | delay-key-agreement MS | users-clear | logins [clear] |"
           " fault bad-tag|bad-signature|wrong-nonce|unprotected-reply|bad-certificate [N] | fault clear"
           "  - channel security")
{
    SecurityState &s = state();
    // Held for the whole command; the helpers called below rely on it and take no lock.
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string what = args.size() > 1 ? args[1] : "";
    long value = 0;
    if (what == "certificate" && args.size() == 4)
        return loadCertificate(s, args);
    if (what == "trust-client" && args.size() == 3)
        return trustClient(s, args[2]);
    // The upper limit is the largest 32-bit value, so the cast below loses nothing. An existing
    // user of that name is replaced.
    if (what == "user" && args.size() == 5 && ctlNumber(args[4], 0, 0xFFFFFFFFL, &value)) {
        s.users[args[2]] = User{args[3], uint32_t(value)};
        return CtlReply::ok();
    }
    // Control arguments cannot be empty, so the empty password has a form of its own.
    if (what == "user-without-password" && args.size() == 4 && ctlNumber(args[3], 0, 0xFFFFFFFFL, &value)) {
        s.users[args[2]] = User{std::string(), uint32_t(value)};
        return CtlReply::ok();
    }
    if (what == "token-in-replies" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        s.tokenInReplies = args[2] == "on";
        return CtlReply::ok();
    }
    if (what == "delay-key-agreement" && args.size() == 3 && ctlNumber(args[2], 0, 60000, &value)) {
        s.keyAgreementDelayMs = int(value);
        return CtlReply::ok();
    }
    // "optional" takes back only what "required" set; a security state above 3 still demands
    // protection.
    if ((what == "required" || what == "optional") && args.size() == 2) {
        s.protectionRequired = what == "required";
        return CtlReply::ok();
    }
    if (what == "session" && args.size() == 7)
        return installSession(s, args);
    if (what == "users-clear" && args.size() == 2) {
        s.users.clear();
        return CtlReply::ok();
    }
    if (what == "logins" && args.size() == 2) {
        std::string out;
        for (const std::string &login : s.logins)
            out += login + "\n";
        return CtlReply::ok(out);
    }
    if (what == "logins" && args.size() == 3 && args[2] == "clear") {
        s.logins.clear();
        return CtlReply::ok();
    }
    // Must come before the general fault form, which would take "clear" for an unknown fault. A
    // pending key agreement delay is not touched.
    if (what == "fault" && args.size() == 3 && args[2] == "clear") {
        s.badTag = s.badSignature = s.wrongNonce = s.unprotectedReply = s.badCertificate = 0;
        return CtlReply::ok();
    }
    long count = 1;
    // Without a number the fault strikes once; 0 switches it off. The number replaces what is left
    // of an earlier one rather than adding to it.
    if (what == "fault" && (args.size() == 3 || (args.size() == 4 && ctlNumber(args[3], 0, 1000000, &count)))) {
        int *counter = args[2] == "bad-tag"              ? &s.badTag
                       : args[2] == "bad-signature"      ? &s.badSignature
                       : args[2] == "wrong-nonce"        ? &s.wrongNonce
                       : args[2] == "unprotected-reply"  ? &s.unprotectedReply
                       : args[2] == "bad-certificate"    ? &s.badCertificate
                                                         : nullptr;
        if (counter) {
            *counter = int(count);
            return CtlReply::ok();
        }
    }
    return CtlReply::fail("usage: security certificate CERT KEY | trust-client CERT | user NAME PASSWORD PRIVILEGES |"
                          " user-without-password NAME PRIVILEGES | required | optional |"
                          " token-in-replies on|off | delay-key-agreement MS | users-clear | logins [clear] |"
                          " fault bad-tag|bad-signature|wrong-nonce|unprotected-reply|bad-certificate [N] |"
                          " fault clear");
}

} // namespace security
} // namespace qmxsim
