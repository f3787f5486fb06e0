// Verification of the maker's RSA/SHA-512 signatures on package files.
#include "global.h"

#include "logger.h"
#include "opensslfunctions.h"

#include <QFile>
#include <cstdio>

namespace {


constexpr int kEvpPkeyRsa = 6;
constexpr qint64 kSignatureFilePiece = 1000;
constexpr qint64 kContentPiece = 16384;
constexpr qint64 kCoveredBytes = 33554432;
// A real header is a few lines of text; more means this is no signature file.
constexpr int kMaxHeaderBytes = 1 << 20;

const QByteArray &marker()
{
    static const QByteArray text("DWOIMAGE\0", 9);
    return text;
}

// Every object of one check, freed on every path. The RSA key belongs to the
// key object once assigned to it.
struct VerificationObjects
{
    rsa_st *rsa = nullptr;
    evp_pkey_st *key = nullptr;
    evp_md_ctx_st *context = nullptr;

    VerificationObjects() = default;
    VerificationObjects(const VerificationObjects &) = delete;
    VerificationObjects &operator=(const VerificationObjects &) = delete;
    ~VerificationObjects()
    {
        if (context && g_OpenSSL_fptr_EVP_MD_CTX_destroy)
            g_OpenSSL_fptr_EVP_MD_CTX_destroy(context);
        if (key && g_OpenSSL_fptr_EVP_PKEY_free)
            g_OpenSSL_fptr_EVP_PKEY_free(key);
        if (rsa && g_OpenSSL_fptr_RSA_free)
            g_OpenSSL_fptr_RSA_free(rsa);
    }
};

bool fail(const QString &message)
{
    ZUV_LOG_ERROR(message);
    return false;
}

// A public key never has a pass phrase; refuse instead of prompting on a terminal.
int noPassword(char *, int, int, void *)
{
    return 0;
}

bool readPublicKey(VerificationObjects &objects, const QString &path, bool subjectPublicKeyInfo)
{
    if (!g_OpenSSL_fptr_RSA_new)
        return fail(QStringLiteral("OpenSSL RSA_new function pointer is  NULL"));
    objects.rsa = g_OpenSSL_fptr_RSA_new();
    if (!objects.rsa)
        return fail(QStringLiteral("Unable to initialize RSA structure"));
    FILE *file = std::fopen(path.toLatin1().constData(), "rb");
    if (!file)
        return fail(QStringLiteral("Unable to find QMX.rsa public key file"));
    auto reader = subjectPublicKeyInfo ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY
                                       : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!reader) {
        std::fclose(file);
        return fail(subjectPublicKeyInfo
                        ? QStringLiteral("OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL")
                        : QStringLiteral("OpenSSL PEM_read_RSAPublicKey function pointer is  NULL"));
    }
    const bool read = reader(file, &objects.rsa, noPassword, nullptr) != nullptr;
    std::fclose(file);
    // An empty key object must never reach the verifier.
    if (!read)
        return fail(QStringLiteral("Unable to read an RSA public key of the expected form from %1")
                        .arg(path));
    return true;
}

bool makeKeyObject(VerificationObjects &objects)
{
    if (!g_OpenSSL_fptr_EVP_PKEY_new)
        return fail(QStringLiteral("OpenSSL EVP_PKEY_new function pointer is NULL"));
    objects.key = g_OpenSSL_fptr_EVP_PKEY_new();
    if (!objects.key)
        return fail(QStringLiteral("Unable to initialize EVP_PKEY structure"));
    if (!g_OpenSSL_fptr_EVP_PKEY_assign)
        return fail(QStringLiteral("OpenSSL EVP_PKEY_assign function pointer is NULL"));
    if (g_OpenSSL_fptr_EVP_PKEY_assign(objects.key, kEvpPkeyRsa, objects.rsa) != 1)
        return fail(QStringLiteral("Unable to assign the RSA key to EVP_PKEY structure"));
    objects.rsa = nullptr;
    return true;
}

bool startVerification(VerificationObjects &objects)
{
    if (!g_OpenSSL_fptr_EVP_MD_CTX_create)
        return fail(QStringLiteral("OpenSSL EVP_MD_CTX_create function pointer is NULL"));
    objects.context = g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!objects.context)
        return fail(QStringLiteral("Unable to initialize EVP context"));
    if (!g_OpenSSL_fptr_EVP_sha512)
        return fail(QStringLiteral("OpenSSL EVP_sha512 function pointer is NULL"));
    int result = 0;
    if (g_OpenSSL_fptr_EVP_DigestVerifyInit)
        result = g_OpenSSL_fptr_EVP_DigestVerifyInit(objects.context, nullptr, g_OpenSSL_fptr_EVP_sha512(),
                                                     nullptr, objects.key);
    else if (g_OpenSSL_fptr_EVP_DigestInit_ex)
        result = g_OpenSSL_fptr_EVP_DigestInit_ex(objects.context, g_OpenSSL_fptr_EVP_sha512(), nullptr);
    else
        return fail(QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL"));
    if (result != 1)
        return fail(QStringLiteral("Verify init mdctx failed"));
    return true;
}

bool hash(VerificationObjects &objects, const char *data, qint64 size)
{
    if (size <= 0)
        return true;
    if (!g_OpenSSL_fptr_EVP_DigestUpdate)
        return fail(QStringLiteral("OpenSSL EVP_DigestUpdate function pointer is NULL"));
    if (g_OpenSSL_fptr_EVP_DigestUpdate(objects.context, data, static_cast<size_t>(size)) != 1)
        return fail(QStringLiteral("Failed to hash the data"));
    return true;
}

// Reads the signature file: the text before the marker is kept as the header,
// the marker and everything after it are hashed.
bool hashSignedPart(VerificationObjects &objects, const QString &path, QByteArray *header)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Error opening the hash signature file at %1").arg(path));
    bool inSignedPart = false;
    char piece[kSignatureFilePiece];
    for (;;) {
        const qint64 got = file.read(piece, sizeof piece);
        if (got < 0)
            return fail(QStringLiteral("Error reading the hash signature file at %1").arg(path));
        if (got == 0)
            return true;
        if (inSignedPart) {
            if (!hash(objects, piece, got))
                return false;
            continue;
        }
        // The marker may straddle two pieces: search from just before the join.
        const int from = qMax(0, header->size() - (marker().size() - 1));
        header->append(piece, static_cast<int>(got));
        const int at = header->indexOf(marker(), from);
        if (at >= 0) {
            inSignedPart = true;
            if (!hash(objects, header->constData() + at, header->size() - at))
                return false;
            header->truncate(at);
        } else if (header->size() > kMaxHeaderBytes) {
            return fail(QStringLiteral("The hash signature file at %1 has no valid header").arg(path));
        }
    }
}

bool hashContent(VerificationObjects &objects, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Error in opening %1").arg(path));
    char piece[kContentPiece];
    qint64 total = 0;
    while (total < kCoveredBytes) {
        const qint64 got = file.read(piece, qMin<qint64>(sizeof piece, kCoveredBytes - total));
        if (got < 0)
            return fail(QStringLiteral("Error in reading %1").arg(path));
        if (got == 0)
            return true;
        if (!hash(objects, piece, got))
            return false;
        total += got;
    }
    // The signature covers the first 32 MiB only: a longer file has a tail
    // nobody vouches for, so it is not taken as signed.
    char probe = 0;
    if (file.read(&probe, 1) == 1)
        return fail(QStringLiteral("The file %1 is longer than the %2 bytes its signature covers")
                        .arg(path)
                        .arg(kCoveredBytes));
    return true;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    return c == '/' ? 63 : -1;
}

// The header's signature text spans lines; everything outside the alphabet is skipped.
QByteArray decodeSignatureText(const QByteArray &text)
{
    QByteArray bytes;
    quint32 group = 0;
    int filled = 0;
    for (const char c : text) {
        const int value = base64Value(c);
        if (value < 0)
            continue;
        group = (group << 6) | static_cast<quint32>(value);
        if (++filled == 4) {
            bytes.append(static_cast<char>(group >> 16));
            bytes.append(static_cast<char>(group >> 8));
            bytes.append(static_cast<char>(group));
            group = 0;
            filled = 0;
        }
    }
    if (filled == 2)
        bytes.append(static_cast<char>(group >> 4));
    if (filled == 3) {
        bytes.append(static_cast<char>(group >> 10));
        bytes.append(static_cast<char>(group >> 2));
    }
    return bytes;
}

// The text between the first "Signature: " and the line break before the last
// "Fingerprint Length".
QByteArray signatureFromHeader(const QByteArray &header)
{
    static const QByteArray start("Signature: ");
    const int from = header.indexOf(start);
    const int to = header.lastIndexOf("Fingerprint Length") - 1;
    if (from < 0 || to < from + start.size())
        return QByteArray();
    return decodeSignatureText(header.mid(from + start.size(), to - from - start.size()));
}

bool finishVerification(VerificationObjects &objects, const QByteArray &signature)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(signature.constData());
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal) {
        if (g_OpenSSL_fptr_EVP_DigestVerifyFinal(objects.context, bytes,
                                                 static_cast<size_t>(signature.size())) != 1)
            return fail(QStringLiteral("EVP_DigestVerifyFinal failure"));
        return true;
    }
    if (g_OpenSSL_fptr_EVP_VerifyFinal) {
        if (g_OpenSSL_fptr_EVP_VerifyFinal(objects.context, bytes,
                                           static_cast<unsigned int>(signature.size()), objects.key) != 1)
            return fail(QStringLiteral("EVP_VerifyFinal failure"));
        return true;
    }
    return fail(QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL"));
}

} // namespace

bool CGlobal::verifyHasSignature(const QString &file, const QString &signatureFile,
                                 const QString &publicKeyFile, bool keyIsSubjectPublicKeyInfo)
{
    ZUV_LOG_INFO(QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                          .arg(file, signatureFile));
    VerificationObjects objects;
    QByteArray header;
    return readPublicKey(objects, publicKeyFile, keyIsSubjectPublicKeyInfo) &&
           makeKeyObject(objects) && startVerification(objects) &&
           hashSignedPart(objects, signatureFile, &header) && hashContent(objects, file) &&
           finishVerification(objects, signatureFromHeader(header));
}
