/*
 * Loads a certificate and its private key through the OpenSSL table g_ssl and then encrypts,
 * decrypts, signs, verifies and validates with them. ImportCertificate and ImportPFX both end in
 * ProcessCertificate, which stores the certificate, takes out its public key, classifies it and
 * reads its names; ImportPrivateKey works only after that. The members own the OpenSSL objects
 * they point to, null means absent, and Clear releases them all. Later methods check these
 * pointers instead of IsReady, and m_rsa tells them whether the key is RSA.
 */
#include "publickeyimpl.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/crypto.h"
#include "dwosrv/implementationchoices.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace dwosrv {
namespace crypto {

namespace {

const char kImplComponent[] = "crypto::PublicKeyImpl";

bool LooksLikePem(const void *data, size_t length)
{
    // The marker is 5 dashes and 5 letters, the 10 tested above memcmp's reach; sizeof counts the
    // terminator too, hence the - 1. It must start at the first byte, so PEM text with something
    // before it has to be imported with kFormatPem. Data must not be null here, which the imports
    // check first.
    static const char kBegin[] = "-----BEGIN";
    return length >= 10 && std::memcmp(data, kBegin, sizeof kBegin - 1) == 0;
}

// 1 DER, 2 PEM, 0 for a format number that means neither.
int ResolveFormat(int format, const void *data, size_t length)
{
    // Whatever lacks the PEM marker counts as DER; unusable bytes are then refused by the parser,
    // not here.
    if (format == PublicKeyContext::kFormatDetect)
        return LooksLikePem(data, length) ? PublicKeyContext::kFormatPem : PublicKeyContext::kFormatDer;
    if (format == PublicKeyContext::kFormatDer || format == PublicKeyContext::kFormatPem)
        return format;
    return 0;
}

// Hands OpenSSL the caller's password; without one it fails instead of
// prompting on the terminal as OpenSSL's default callback would.
int PasswordCallback(char *buffer, int size, int, void *userdata)
{
    // The pointer is the password given to ImportPrivateKey, passed through OpenSSL unchanged.
    const char *password = static_cast<const char *>(userdata);
    if (!password || size <= 0)
        return kResultGeneralFailure;
    size_t length = std::strlen(password);
    // A password of exactly size bytes still fits, since OpenSSL goes by the returned length and
    // no terminator is copied: "abc" writes 3 bytes and returns 3. A longer one is refused, not
    // cut short.
    if (length > static_cast<size_t>(size))
        return kResultGeneralFailure;
    std::memcpy(buffer, password, length);
    return static_cast<int>(length);
}

// A read-only memory BIO over the caller's bytes; freed when it goes out of scope.
class MemoryInput
{
public:
    // OpenSSL reads the bytes in place, so they must outlive this object. The cast needs length to
    // be at most INT_MAX, which the imports check, and get() is null if the BIO could not be made.
    MemoryInput(const void *data, size_t length) : m_bio(g_ssl.BIO_new_mem_buf(data, static_cast<int>(length))) {}
    ~MemoryInput()
    {
        if (m_bio)
            g_ssl.BIO_free(m_bio);
    }
    MemoryInput(const MemoryInput &) = delete;
    MemoryInput &operator=(const MemoryInput &) = delete;
    BIO *get() const { return m_bio; }

private:
    BIO *m_bio;
};

// Prints a name into a memory BIO and copies it out. The text is assigned only when printing
// worked; a name without parts gives an empty text and still counts as success.
bool PrintName(X509_NAME *name, std::string *text)
{
    if (!name)
        return false;
    BIO *bio = g_ssl.BIO_new(g_ssl.BIO_s_mem());
    if (!bio)
        return false;
    bool printed = g_ssl.X509_NAME_print_ex(bio, name, 0, ossl::kNamePrintFlags) >= 0;
    char *bytes = nullptr;
    // The pointer leads into the BIO's buffer, so the copy has to be made before BIO_free.
    long length = g_ssl.BIO_ctrl(bio, ossl::kBioCtrlInfo, 0, &bytes);
    if (printed && length >= 0 && (bytes || length == 0))
        text->assign(bytes ? bytes : "", static_cast<size_t>(length));
    g_ssl.BIO_free(bio);
    return printed && length >= 0;
}

uint32_t RsaKeyType(int bits)
{
    // Sizes not listed, such as 3072, give 0, and ClassifyKey then turns the certificate down.
    switch (bits) {
    case 1024:
        return PublicKeyContext::kKeyRsa1024;
    case 2048:
        return PublicKeyContext::kKeyRsa2048;
    case 4096:
        return PublicKeyContext::kKeyRsa4096;
    default:
        return 0;
    }
}

bool CertificateStoreAvailable()
{
    // These slots come from the optional list and may be null. ValidateCertificate calls them
    // without further tests, so another optional function used there must be added here.
    const OpenSslApi &f = g_ssl;
    return f.X509_STORE_new && f.X509_STORE_load_locations && f.X509_STORE_set_default_paths && f.X509_STORE_free
           && f.X509_STORE_CTX_new && f.X509_STORE_CTX_init && f.X509_verify_cert && f.X509_STORE_CTX_free;
}

} // namespace

PublicKeyImpl::~PublicKeyImpl() { Clear(); }

// The RSA and EC objects come from get1 calls that add a reference, so they need a free of their
// own beside the public key's. An object that never held anything makes no call through g_ssl,
// whose slots may still be null. Resetting the fields lets the destructor run this again after a
// failed import.
void PublicKeyImpl::Clear()
{
    if (m_privateKey)
        g_ssl.EVP_PKEY_free(m_privateKey);
    if (m_ec)
        g_ssl.EC_KEY_free(m_ec);
    if (m_rsa)
        g_ssl.RSA_free(m_rsa);
    if (m_publicKey)
        g_ssl.EVP_PKEY_free(m_publicKey);
    if (m_certificate)
        g_ssl.X509_free(m_certificate);
    m_certificate = nullptr;
    m_publicKey = m_privateKey = nullptr;
    m_rsa = nullptr;
    m_ec = nullptr;
    m_keyType = 0;
    m_selfSigned = m_default = false;
}

int PublicKeyImpl::ImportCertificate(const void *data, size_t length, int format)
{
    if (!IsReady())
        return kResultGeneralFailure;
    // A second certificate is refused instead of replacing the first, so a private key already
    // matched to it can't end up beside another one.
    if (m_certificate)
        return kResultInvalidOperation;
    if (!data || !length)
        return kResultInvalidDataFormat;
    if (length > INT_MAX)
        return kResultInvalidSize;
    X509 *certificate = nullptr;
    switch (ResolveFormat(format, data, length)) {
    case PublicKeyContext::kFormatPem: {
        // The braces give the BIO a scope of its own: it is freed on leaving the case, and the
        // other labels don't jump past its constructor.
        MemoryInput input(data, length);
        if (input.get())
            certificate = g_ssl.PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr);
        break;
    }
    case PublicKeyContext::kFormatDer: {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy.
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        certificate = g_ssl.d2i_X509(nullptr, &bytes, static_cast<long>(length));
        break;
    }
    default:
        return kResultInvalidDataFormat;
    }
    if (!certificate) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ImportCertificate: X509 parse failed\n");
        LogErrors("crypto::ImportCertificate");
        return kResultInvalidDataFormat;
    }
    // Ownership moves with this call; on failure the certificate is already freed and must not be
    // freed here.
    return ProcessCertificate(certificate);
}

// This and UseCardKey refuse at once: here certificates and keys come only as bytes in memory.
int PublicKeyImpl::ImportNamedCertificate(const char *) { return kResultNotSupported; }

int PublicKeyImpl::UseCardKey() { return kResultNotSupported; }

int PublicKeyImpl::ImportPFX(const void *data, size_t length, const char *password, int format)
{
    if (!IsReady())
        return kResultGeneralFailure;
    if (m_certificate || m_privateKey)
        return kResultInvalidOperation;
    // PKCS #12 is binary, so data that resolves to PEM, by its marker or by the caller's format,
    // is refused before OpenSSL sees it.
    if (!data || !length || ResolveFormat(format, data, length) != PublicKeyContext::kFormatDer)
        return kResultInvalidDataFormat;
    if (length > INT_MAX)
        return kResultInvalidSize;
    MemoryInput input(data, length);
    PKCS12 *pfx = input.get() ? g_ssl.d2i_PKCS12_bio(input.get(), nullptr) : nullptr;
    if (!pfx) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
        LogErrors("crypto::ImportPFX");
        return kResultInvalidDataFormat;
    }
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    // The null last argument means that further certificates in the file are not handed out; only
    // the key and its own certificate are wanted.
    int parsed = g_ssl.PKCS12_parse(pfx, password ? password : "", &key, &certificate, nullptr);
    // Can be freed before the result is checked, because the key and certificate are separate
    // objects that don't depend on it.
    g_ssl.PKCS12_free(pfx);
    if (parsed != 1) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ImportPFX: PKCS12_parse failed\n");
        LogErrors("crypto::ImportPFX");
        return kResultInvalidDataFormat;
    }
    // A file can hold a key with no certificate that belongs to it. The key is not in a member
    // yet, so Clear would miss it and it is freed by hand.
    if (!certificate) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ImportPFX: No certificate found\n");
        if (key)
            g_ssl.EVP_PKEY_free(key);
        return kResultInvalidDataFormat;
    }
    // On failure ProcessCertificate has released the certificate but knows nothing of the key,
    // which is why the key is freed here and stored only after success.
    int result = ProcessCertificate(certificate);
    if (result != 0) {
        if (key)
            g_ssl.EVP_PKEY_free(key);
        return result;
    }
    m_privateKey = key;
    return 0;
}

// The certificate check compares public halves only: a key file whose
// private half does not belong to its own public half would sign what the
// certificate never verifies.
bool PublicKeyImpl::HalvesAgree(EVP_PKEY *key)
{
    // An optional slot: a library without this function would otherwise have all its keys refused.
    // The comparison with the certificate in ImportPrivateKey is made separately.
    if (!g_ssl.EVP_PKEY_check)
        return true;
    EVP_PKEY_CTX *context = g_ssl.EVP_PKEY_CTX_new(key, nullptr);
    // A context that can't be made counts as disagreement, as does a result of 0 or below.
    const bool agree = context && g_ssl.EVP_PKEY_check(context) == 1;
    if (context)
        g_ssl.EVP_PKEY_CTX_free(context);
    return agree;
}

int PublicKeyImpl::ImportPrivateKey(const void *data, size_t length, const char *password, int format)
{
    if (!IsReady())
        return kResultGeneralFailure;
    // The certificate comes first: m_publicKey is set by ProcessCertificate, and the new key is
    // compared with that certificate. A key already present is not replaced.
    if (!m_publicKey || m_privateKey)
        return kResultInvalidOperation;
    if (!data || !length)
        return kResultInvalidDataFormat;
    if (length > INT_MAX)
        return kResultInvalidSize;
    int resolved = ResolveFormat(format, data, length);
    if (!resolved)
        return kResultInvalidDataFormat;
    MemoryInput input(data, length);
    if (!input.get())
        return kResultGeneralFailure;
    // The const is dropped only to fit OpenSSL's void pointer; PasswordCallback casts it back and
    // just reads it.
    void *userdata = const_cast<char *>(password);
    // The PEM reader asks for the password only if the text is encrypted. The DER reader expects
    // an encrypted PKCS #8 structure and so needs one.
    EVP_PKEY *key = resolved == PublicKeyContext::kFormatPem
                        ? g_ssl.PEM_read_bio_PrivateKey(input.get(), nullptr, PasswordCallback, userdata)
                        : g_ssl.d2i_PKCS8PrivateKey_bio(input.get(), nullptr, PasswordCallback, userdata);
    if (!key) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
        LogErrors("crypto::ImportPrivateKey");
        return kResultInvalidDataFormat;
    }
    // The new key is still local at this point, so a refusal frees it and leaves the context as it
    // was, ready for another try with the right key.
    if ((g_ssl.X509_check_private_key && g_ssl.X509_check_private_key(m_certificate, key) != 1) ||
        !HalvesAgree(key)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
        LogErrors("crypto::ImportPrivateKey");
        g_ssl.EVP_PKEY_free(key);
        return kResultInvalidDataFormat;
    }
    m_privateKey = key;
    return 0;
}

// Takes ownership of certificate; on failure the context is left empty.
int PublicKeyImpl::ProcessCertificate(X509 *certificate)
{
    // Stored before anything can fail, so that the Clear below releases it on either error path.
    m_certificate = certificate;
    m_publicKey = g_ssl.X509_get_pubkey(certificate);
    int result = m_publicKey ? ClassifyKey() : kResultInvalidDataFormat;
    if (!m_publicKey)
        LogErrors("crypto::ProcessCertificate");
    if (result != 0) {
        Clear();
        return result;
    }
    // Has no result, because names that can't be read do not make the certificate unusable; the
    // flags then stay false.
    ReadNames();
    return 0;
}

int PublicKeyImpl::ClassifyKey()
{
    // Asking for the wrong kind queues an error; only the answer matters here.
    m_rsa = g_ssl.EVP_PKEY_get1_RSA(m_publicKey);
    if (m_rsa) {
        // RSA_size gives bytes: 256 * 8 = 2048 selects kKeyRsa2048. A 3072-bit key gives 384 * 8 =
        // 3072, which RsaKeyType answers with 0.
        m_keyType = RsaKeyType(g_ssl.RSA_size(m_rsa) * 8);
    } else {
        // Drops the error that the failed RSA request queued, or a later LogErrors would report it
        // as its own. The same holds after the EC request.
        ClearErrors();
        m_ec = g_ssl.EVP_PKEY_get1_EC_KEY(m_publicKey);
        ClearErrors();
        if (m_ec && g_ssl.EC_GROUP_get_curve_name(g_ssl.EC_KEY_get0_group(m_ec)) == ossl::kNidSecp384r1)
            m_keyType = PublicKeyContext::kKeyEcP384;
    }
    // A type of 0 covers other RSA sizes, other curves and other algorithms. m_rsa or m_ec may be
    // set by then; ProcessCertificate clears them.
    if (m_keyType)
        return 0;
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::ProcessCertificate: Unknown public key type\n");
    return kResultInvalidAlgorithm;
}

void PublicKeyImpl::ReadNames()
{
    const OpenSslApi &f = g_ssl;
    // Without these optional functions both flags stay false, and ValidateCertificate goes on to
    // the chain check.
    if (!f.X509_get_subject_name || !f.X509_get_issuer_name || !f.X509_NAME_print_ex)
        return;
    std::string subject, issuer;
    bool haveSubject = PrintName(f.X509_get_subject_name(m_certificate), &subject);
    bool haveIssuer = PrintName(f.X509_get_issuer_name(m_certificate), &issuer);
    if (haveSubject)
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "%s: Subject: %.*s\n", kImplComponent, static_cast<int>(subject.size()), subject.data());
    else
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Can't get certificate Subject\n", kImplComponent);
    if (haveIssuer)
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "%s: Issuer:  %.*s\n", kImplComponent, static_cast<int>(issuer.size()), issuer.data());
    else
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Can't get certificate Issuer\n", kImplComponent);
    // Two names that could not be read are both empty strings and would compare equal, marking the
    // certificate as self-signed.
    if (!haveSubject || !haveIssuer)
        return;
    // Decided by the printed names alone; no signature is checked at this point.
    m_selfSigned = subject == issuer;
    if (m_selfSigned)
        DWOSRV_DEBUG(DEBUGLOG_INFO, "%s: Self-signed certificate\n", kImplComponent);
    m_default = issuer == choices::kFactoryDefaultIssuer;
    if (m_default)
        DWOSRV_DEBUG(DEBUGLOG_INFO, "%s: Default Qmx certificate\n", kImplComponent);
}

int PublicKeyImpl::SignatureAlgorithm(uint32_t *kind, uint32_t *digest) const
{
    // Both outputs are optional and are written even on failure, then with 0. An algorithm outside
    // the list, or a library without the query function, also gives 0 and 0 but returns kResultOk,
    // so callers must look at the kind as well.
    uint32_t k = 0, d = 0;
    int result = m_certificate ? kResultOk : kResultGeneralFailure;
    if (m_certificate && g_ssl.X509_get_signature_nid) {
        switch (g_ssl.X509_get_signature_nid(m_certificate)) {
        case ossl::kNidMd5WithRsa: k = PublicKeyContext::kSignatureRsa; d = kAlgMd5; break;
        case ossl::kNidSha1WithRsa: k = PublicKeyContext::kSignatureRsa; d = kAlgSha1; break;
        case ossl::kNidSha256WithRsa: k = PublicKeyContext::kSignatureRsa; d = kAlgSha256; break;
        case ossl::kNidSha384WithRsa: k = PublicKeyContext::kSignatureRsa; d = kAlgSha384; break;
        case ossl::kNidSha512WithRsa: k = PublicKeyContext::kSignatureRsa; d = kAlgSha512; break;
        case ossl::kNidEcdsaWithSha1: k = PublicKeyContext::kSignatureEc; d = kAlgSha1; break;
        case ossl::kNidEcdsaWithSha256: k = PublicKeyContext::kSignatureEc; d = kAlgSha256; break;
        case ossl::kNidEcdsaWithSha384: k = PublicKeyContext::kSignatureEc; d = kAlgSha384; break;
        case ossl::kNidEcdsaWithSha512: k = PublicKeyContext::kSignatureEc; d = kAlgSha512; break;
        // The digest stays 0, since this number does not say which one the signature uses.
        case ossl::kNidRsassaPss: k = PublicKeyContext::kSignatureRsaPss; break;
        default: break;
        }
    }
    if (kind)
        *kind = k;
    if (digest)
        *digest = d;
    return result;
}

int PublicKeyImpl::ExportCertificate(void *output, size_t *length, int format) const
{
    if (format != PublicKeyContext::kFormatDer)
        return kResultInvalidDataFormat;
    if (!m_certificate || !length)
        return kResultGeneralFailure;
    // A null output makes i2d_X509 only measure the encoding.
    int size = g_ssl.i2d_X509(m_certificate, nullptr);
    if (size <= 0) {
        LogErrors("crypto::ExportCertificate");
        return kResultGeneralFailure;
    }
    // *length is the capacity on entry and the written size on success. It is left unchanged here,
    // so a caller does not learn the size needed from this result.
    if (*length < static_cast<size_t>(size) || !output)
        return kResultInvalidSize;
    // i2d_X509 moves the pointer past what it wrote, so a cursor is passed in place of the
    // caller's pointer.
    unsigned char *cursor = static_cast<unsigned char *>(output);
    if (g_ssl.i2d_X509(m_certificate, &cursor) != size) {
        LogErrors("crypto::ExportCertificate");
        return kResultGeneralFailure;
    }
    *length = static_cast<size_t>(size);
    return 0;
}

int PublicKeyImpl::ValidateCertificate() const
{
    // Tested before self-signed, because a certificate can be both and the more specific answer
    // should win. Neither flag is set without a certificate, so the null test can follow.
    if (m_default)
        return kResultDefaultCertificate;
    if (m_selfSigned)
        return kResultSelfSignedCertificate;
    if (!m_certificate)
        return kResultInvalidOperation;
    if (!CertificateStoreAvailable())
        return kResultNotSupported;
    const OpenSslApi &f = g_ssl;
    const char component[] = "crypto::ValidateCertificate";
    X509_STORE *store = f.X509_STORE_new();
    if (!store) {
        LogErrors(component);
        return kResultCaChainInvalid;
    }
    // A missing file is skipped quietly and an unreadable one is logged; in both cases the check
    // goes on, as the other file or OpenSSL's default locations may still complete the chain.
    for (const char *caFile : {PublicKeyContext::kQmxCaFile, PublicKeyContext::kBmcCaFile}) {
        if (access(caFile, F_OK) == 0 && f.X509_STORE_load_locations(store, caFile, nullptr) != 1) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Can't load %s\n", component, caFile);
            LogErrors(component);
        }
    }
    f.X509_STORE_set_default_paths(store);
    int result = kResultCaChainInvalid;
    X509_STORE_CTX *context = f.X509_STORE_CTX_new();
    // No extra certificates are offered (the null argument), so for leaf, intermediate and root
    // the intermediate has to come from the store as well.
    if (context && f.X509_STORE_CTX_init(context, store, m_certificate, nullptr) == 1) {
        if (f.X509_verify_cert(context) == 1)
            result = 0;
        else
            LogVerifyError(context, component);
    } else {
        LogErrors(component);
    }
    // Loading the store may have queued errors even when the check succeeded; they are dropped so
    // that a later LogErrors does not print them.
    ClearErrors();
    // The context refers to the store without owning it, so it goes first.
    if (context)
        f.X509_STORE_CTX_free(context);
    f.X509_STORE_free(store);
    return result;
}

// Creates a context for the key and runs the given init on it. The caller owns the result and
// frees it with EVP_PKEY_CTX_free; null means the error has been logged and nothing is left to
// free.
EVP_PKEY_CTX *PublicKeyImpl::StartKeyOperation(EVP_PKEY *key, int (*init)(EVP_PKEY_CTX *),
                                               const char *component) const
{
    EVP_PKEY_CTX *context = g_ssl.EVP_PKEY_CTX_new(key, nullptr);
    if (context && init(context) == 1)
        return context;
    LogErrors(component);
    if (context)
        g_ssl.EVP_PKEY_CTX_free(context);
    return nullptr;
}

int PublicKeyImpl::Encrypt(const void *input, size_t length, void *output, size_t *outputLength) const
{
    if (!m_publicKey)
        return kResultInvalidOperation;
    // Encryption is offered for RSA keys only; with an EC certificate m_rsa is null.
    if (!m_rsa)
        return kResultNotSupported;
    if (!outputLength || !output || (!input && length))
        return kResultInvalidParameter;
    // RSA output is as long as the modulus whatever the input: a 2048-bit key needs 256 bytes even
    // for a 16-byte input. OpenSSL then replaces the capacity with the count written.
    if (*outputLength < OutputSize())
        return kResultBufferTooSmall;
    EVP_PKEY_CTX *context = StartKeyOperation(m_publicKey, g_ssl.EVP_PKEY_encrypt_init, "crypto::Encrypt");
    if (!context)
        return kResultGeneralFailure;
    int ok = g_ssl.EVP_PKEY_encrypt(context, static_cast<unsigned char *>(output), outputLength,
                                    static_cast<const unsigned char *>(input), length);
    g_ssl.EVP_PKEY_CTX_free(context);
    if (ok == 1)
        return 0;
    LogErrors("crypto::Encrypt");
    return kResultGeneralFailure;
}

int PublicKeyImpl::Decrypt(const void *input, size_t length, void *output, size_t *outputLength) const
{
    if (!m_privateKey)
        return kResultInvalidOperation;
    if (!m_rsa)
        return kResultNotSupported;
    if (!outputLength || !output || !input)
        return kResultInvalidParameter;
    // Room for a full modulus is demanded although the plaintext is shorter, for example 256 bytes
    // for a 16-byte text under RSA-2048. Its true length is in *outputLength afterwards.
    if (*outputLength < OutputSize())
        return kResultBufferTooSmall;
    EVP_PKEY_CTX *context = StartKeyOperation(m_privateKey, g_ssl.EVP_PKEY_decrypt_init, "crypto::Decrypt");
    if (!context)
        return kResultGeneralFailure;
    int ok = g_ssl.EVP_PKEY_decrypt(context, static_cast<unsigned char *>(output), outputLength,
                                    static_cast<const unsigned char *>(input), length);
    g_ssl.EVP_PKEY_CTX_free(context);
    if (ok == 1)
        return 0;
    LogErrors("crypto::Decrypt");
    return kResultGeneralFailure;
}

size_t PublicKeyImpl::OutputSize() const
{
    if (!m_publicKey)
        return 0;
    // The modulus length for RSA, and the largest DER signature for EC. OpenSSL's error values
    // become 0.
    int size = g_ssl.EVP_PKEY_size(m_publicKey);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// RSA signs PKCS#1 v1.5 over the digest's DigestInfo; ECDSA needs no rule.
bool PublicKeyImpl::SetSignatureRules(EVP_PKEY_CTX *context, const EVP_MD *md, const char *component) const
{
    if (!m_rsa)
        return true;
    // The -1 stands for any operation, so signing and verifying share this code. These controls
    // can return negative codes, so success is tested as > 0 and not as non-zero. With the digest
    // set, OpenSSL wraps the hash itself: 32 bytes of SHA-256 become a DigestInfo of 19 + 32 = 51
    // bytes.
    if (g_ssl.EVP_PKEY_CTX_ctrl(context, ossl::kPkeyRsa, -1, ossl::kPkeyCtrlRsaPadding, ossl::kRsaPkcs1Padding,
                                nullptr)
            > 0
        && g_ssl.EVP_PKEY_CTX_ctrl(context, -1, -1, ossl::kPkeyCtrlMd, 0, const_cast<EVP_MD *>(md)) > 0)
        return true;
    LogErrors(component);
    return false;
}

int PublicKeyImpl::SignMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length, void *signature,
                                 size_t *signatureLength) const
{
    const char component[] = "crypto::SignMsgDigest";
    if (!m_privateKey)
        return kResultInvalidOperation;
    if (!digest || !signature || !signatureLength)
        return kResultInvalidParameter;
    // The caller has done the hashing; this names the digest that was used, and an unknown number
    // is refused for EC keys too.
    const EVP_MD *md = DigestOf(digestAlgorithm);
    if (!md)
        return kResultInvalidAlgorithm;
    // An upper bound: for P-384 it is 104 bytes, but an ECDSA signature is DER and often shorter,
    // so callers must use the length written back.
    int size = g_ssl.EVP_PKEY_size(m_privateKey);
    if (size <= 0 || *signatureLength < static_cast<size_t>(size))
        return kResultBufferTooSmall;
    EVP_PKEY_CTX *context = StartKeyOperation(m_privateKey, g_ssl.EVP_PKEY_sign_init, component);
    if (!context)
        return kResultGeneralFailure;
    // Signing is skipped if the rules could not be set, and the context is freed in either case
    // before the result is looked at.
    int ok = SetSignatureRules(context, md, component)
             && g_ssl.EVP_PKEY_sign(context, static_cast<unsigned char *>(signature), signatureLength,
                                    static_cast<const unsigned char *>(digest), length)
                    == 1;
    g_ssl.EVP_PKEY_CTX_free(context);
    if (ok)
        return 0;
    LogErrors(component);
    return kResultGeneralFailure;
}

int PublicKeyImpl::VerifyMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length,
                                   const void *signature, size_t signatureLength) const
{
    const char component[] = "crypto::VerifyMsgDigest";
    // The public half is enough, so this works after ImportCertificate alone.
    if (!m_publicKey)
        return kResultInvalidOperation;
    if (!digest || !signature)
        return kResultInvalidParameter;
    const EVP_MD *md = DigestOf(digestAlgorithm);
    if (!md)
        return kResultInvalidAlgorithm;
    EVP_PKEY_CTX *context = StartKeyOperation(m_publicKey, g_ssl.EVP_PKEY_verify_init, component);
    if (!context)
        return kResultGeneralFailure;
    // A setup failure is reported as a general failure, so that it is not taken for a wrong
    // signature.
    if (!SetSignatureRules(context, md, component)) {
        g_ssl.EVP_PKEY_CTX_free(context);
        return kResultGeneralFailure;
    }
    int verified = g_ssl.EVP_PKEY_verify(context, static_cast<const unsigned char *>(signature), signatureLength,
                                         static_cast<const unsigned char *>(digest), length);
    g_ssl.EVP_PKEY_CTX_free(context);
    // Only 1 means a match. OpenSSL gives 0 for a mismatch and may give a negative value for
    // malformed input, so a plain non-zero test would accept errors; both end as
    // kResultIncorrectSignature.
    if (verified == 1)
        return 0;
    LogErrors(component);
    return kResultIncorrectSignature;
}

} // namespace crypto
} // namespace dwosrv
