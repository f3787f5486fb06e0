// AES-128/256 CBC containers, hex and base64 text, and the credential-text
// encoding. The AES layouts are the program's own (zero IV, self-padded, no
// finishing step); the update manager reads its input file in the 128-bit one.
#include "global.h"

#include "logger.h"
#include "opensslfunctions.h"

#include <dwosrv/implementationchoices.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {


// Two hex characters make one key byte, so these lengths stand for keys of 16 and 32 bytes. The
// functions below halve them to get the byte count to wipe.
constexpr qint64 kAes128KeyHexChars = 32;
constexpr qint64 kAes256KeyHexChars = 64;
// Room for the bytes a cipher update may add beyond its input.
constexpr qint64 kUpdateSlack = 32;
// AES has a 16-byte block at both key sizes, so one vector serves both. Encryption and decryption
// must start from the same one, or the first block would not decrypt to what went in.
const unsigned char kZeroIv[16] = {};

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Secrets pass through these buffers; clear them before they go back to the heap.
void wipe(void *data, qint64 size)
{
    if (data && size > 0)
        explicit_bzero(data, static_cast<size_t>(size));
}

// Only for buffers from new[]; the base64 and credential functions use malloc and must pair it
// with free. A null pointer is harmless here. The size should cover the whole allocation, not just
// the bytes in use.
void wipeAndDelete(unsigned char *data, qint64 size)
{
    wipe(data, size);
    delete[] data;
}

// A fresh cipher context: the library's own where it can allocate one, else
// storage of our own sized for the older library's public context structure.
class CipherContext
{
public:
    CipherContext()
    {
        if (g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
            // If the library returns null here, get() hands out null and initCipher() refuses it,
            // so the failure surfaces there.
            m_context = g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
            m_owned = true;
        } else {
            // The destructor runs the library's cleanup on this storage even when initCipher()
            // gave up before initializing it, so it must not hold stray pointers.
            std::memset(m_storage, 0, sizeof m_storage);
            m_context = reinterpret_cast<evp_cipher_ctx_st *>(m_storage);
        }
    }
    ~CipherContext()
    {
        if (!m_context)
            return;
        if (m_owned) {
            if (g_OpenSSL_fptr_EVP_CIPHER_CTX_free)
                g_OpenSSL_fptr_EVP_CIPHER_CTX_free(m_context);
        } else if (g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup) {
            g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup(m_context);
        }
    }
    // A copy would release the same library context twice, or point into the storage of another
    // object.
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;

    evp_cipher_ctx_st *get() const { return m_context; }

private:
    // The older library's context is about 170 bytes; leave generous room.
    alignas(16) unsigned char m_storage[512];
    evp_cipher_ctx_st *m_context = nullptr;
    // True when the library allocated the context and must free it; false when it lives in
    // m_storage, where cleanup may release only what hangs off it.
    bool m_owned = false;
};

// The switch is optional: where the library does not offer it, the library's default padding stays
// on. Encrypting whole blocks is not affected, and aes256DecryptBuffer() detects the effect on
// decryption by comparing lengths.
void paddingOff(evp_cipher_ctx_st *context)
{
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding)
        g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(context, 0);
}

// Resolves every function it needs before touching the context, so a library with a missing entry
// point is logged and reported as false. The key must hold 32 raw bytes for AES-256 and 16
// otherwise; its length cannot be checked here.
bool initCipher(const unsigned char *key, evp_cipher_ctx_st *context, bool encrypt, bool aes256)
{
    if (!g_OpenSSL_fptr_EVP_CIPHER_CTX_init) {
        ZUV_LOG_ERROR(QStringLiteral("OpenSSL EVP_CIPHER_CTX_init call failed"));
        return false;
    }
    auto init = encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    if (!init) {
        ZUV_LOG_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                   : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return false;
    }
    auto cipher = aes256 ? g_OpenSSL_fptr_EVP_aes_256_cbc : g_OpenSSL_fptr_EVP_aes_128_cbc;
    if (!cipher) {
        ZUV_LOG_ERROR(aes256 ? QStringLiteral("OpenSSL EVP_aes_256_cbc call failed")
                                  : QStringLiteral("OpenSSL EVP_aes_128_cbc call failed"));
        return false;
    }
    if (!key || !context)
        return false;
    // Initializing the context clears its settings, so this has to come before the key is set and
    // before padding is switched off.
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init(context);
    if (init(context, cipher(), nullptr, key, kZeroIv) != 1)
        return false;
    paddingOff(context);
    return true;
}

// Runs one buffer through an already keyed context. On entry *length is the input size; on success
// it becomes the number of bytes produced, and the caller owns the returned new[] buffer of input
// size plus kUpdateSlack. On failure the result is null and *length keeps its value.
unsigned char *cipherUpdate(evp_cipher_ctx_st *context, const unsigned char *input, qint64 *length,
                            bool encrypt)
{
    auto init = encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    auto update = encrypt ? g_OpenSSL_fptr_EVP_EncryptUpdate : g_OpenSSL_fptr_EVP_DecryptUpdate;
    if (!init) {
        ZUV_LOG_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                   : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return nullptr;
    }
    if (!update) {
        ZUV_LOG_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptUpdate call failed")
                                   : QStringLiteral("OpenSSL EVP_DecryptUpdate call failed"));
        return nullptr;
    }
    // The library takes int lengths. Stopping kUpdateSlack short of INT_MAX keeps the output size
    // within int as well.
    if (!context || !length || *length < 0 || *length > INT_MAX - kUpdateSlack ||
        (!input && *length > 0))
        return nullptr;
    const int inputLength = static_cast<int>(*length);
    auto *output = new (std::nothrow) unsigned char[inputLength + kUpdateSlack];
    if (!output)
        return nullptr;
    // Restart the chain at the zero IV; the update then covers the whole input.
    if (init(context, nullptr, nullptr, nullptr, nullptr) != 1) {
        delete[] output;
        return nullptr;
    }
    // Set here as well as in initCipher(), so it does not depend on how the caller prepared the
    // context.
    paddingOff(context);
    int produced = 0;
    if (update(context, output, &produced, input, inputLength) != 1) {
        // When decrypting, a failed update may already have left plain text in the output, so the
        // whole allocation is cleared.
        wipeAndDelete(output, inputLength + kUpdateSlack);
        return nullptr;
    }
    *length = produced;
    return output;
}

// The key bytes of a hex key text of exactly `chars` characters, else null.
unsigned char *decodeKey(const char *hexKey, qint64 chars)
{
    // Looking one character past the expected length is enough to tell a longer key from a fitting
    // one without scanning the rest. Only the length is tested, not whether the characters are hex
    // digits.
    if (!hexKey || static_cast<qint64>(strnlen(hexKey, chars + 1)) != chars)
        return nullptr;
    qint64 length = chars;
    return CGlobal::hexDecode(hexKey, &length);
}

// Encrypts a whole container; the cipher text must be exactly as long.
unsigned char *encryptContainer(const unsigned char *key, const unsigned char *container,
                                qint64 size, bool aes256)
{
    CipherContext context;
    const bool ready = aes256 ? CGlobal::initAes256Encrypt(key, context.get())
                              : CGlobal::initAes128Encrypt(key, context.get());
    if (!ready)
        return nullptr;
    qint64 length = size;
    unsigned char *cipher = CGlobal::aesEncryptUpdate(context.get(), container, &length);
    // With whole 16-byte blocks going in, CBC gives back the same number of bytes. Any other count
    // means the cipher text is incomplete, and there is no finishing step to supply the rest.
    if (cipher && length != size) {
        delete[] cipher;
        return nullptr;
    }
    return cipher;
}

// Builds the padded container and encrypts it. With 20 bytes of plain text, AES-128 gives 16
// header bytes, the text and 12 padding bytes, 48 in all, with the header and the padding all
// holding the value 12. AES-256 has no header and pads to 32 bytes, giving 20 + 12 = 32. On
// success the caller owns *out; on failure *out is null and *length is 0.
bool encryptBuffer(const unsigned char *plain, const char *hexKey, unsigned char **out,
                   qint64 *length, bool aes256)
{
    if (!out || !length)
        return false;
    *out = nullptr;
    const qint64 n = *length;
    // For AES-256 this is the container's padding unit, twice the cipher's own 16-byte block.
    const qint64 block = aes256 ? 32 : 16;
    const qint64 header = aes256 ? 0 : 16;
    // The margin of two blocks covers header and padding, and kUpdateSlack keeps the total within
    // the limit of cipherUpdate(). A null plain pointer passes only for an empty AES-128 input,
    // which still produces a header.
    if (n < 0 || n > INT_MAX - 2 * block - kUpdateSlack || (!plain && (aes256 || n > 0))) {
        *length = 0;
        return false;
    }
    unsigned char *key = decodeKey(hexKey, aes256 ? kAes256KeyHexChars : kAes128KeyHexChars);
    if (!key) {
        *length = 0;
        return false;
    }
    // The outer modulo turns a full block of padding into none: 32 bytes of text get 0 padding
    // bytes, not 16 or 32.
    const qint64 pad = (block - n % block) % block;
    const qint64 size = header + n + pad;
    auto *container = new (std::nothrow) unsigned char[size + 1];
    if (container) {
        // Filling everything with the padding count first, then copying the text over the middle,
        // leaves that count in both the header and the tail.
        std::memset(container, static_cast<int>(pad), static_cast<size_t>(size));
        if (n > 0)
            std::memcpy(container + header, plain, static_cast<size_t>(n));
        *out = encryptContainer(key, container, size, aes256);
        // The container holds a copy of the plain text, so it is cleared whether or not encryption
        // worked.
        wipeAndDelete(container, size + 1);
    }
    wipeAndDelete(key, aes256 ? kAes256KeyHexChars / 2 : kAes128KeyHexChars / 2);
    *length = *out ? size : 0;
    return *out != nullptr;
}

// The length is taken by value because hexEncode() overwrites it with the character count. The ok
// flag separates a failed allocation from a valid empty text.
QString hexText(const unsigned char *bytes, qint64 length, bool *ok)
{
    char *hex = CGlobal::hexEncode(bytes, &length);
    *ok = hex != nullptr;
    if (!hex)
        return QString();
    const QString text = QString::fromLatin1(hex, static_cast<int>(length));
    delete[] hex;
    return text;
}

bool inAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // '=' counts as 0, so a padded last group is still shifted to its full 24 bits.
    return c == '+' ? 62 : (c == '/' ? 63 : 0);
}

// Length of a line break at i (LF or CR LF), 0 when there is none.
int lineBreakAt(const char *text, qint64 i, qint64 length)
{
    if (text[i] == '\n')
        return 1;
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
        return 2;
    // A carriage return without a line feed is not a line break, so scanBase64() rejects it.
    return 0;
}

// Checks the text and counts its alphabet and '=' characters.
bool scanBase64(const char *text, qint64 length, qint64 *significant, int *equals)
{
    *significant = 0;
    *equals = 0;
    for (qint64 i = 0; i < length;) {
        const char c = text[i];
        if (const int lineBreak = lineBreakAt(text, i, length)) {
            i += lineBreak;
        } else if (c == ' ') {
            // Spaces are accepted only as a run that ends at a line break or at the end of the
            // text. A space between two characters on a line makes the text invalid.
            while (i < length && text[i] == ' ')
                ++i;
            if (i < length && !lineBreakAt(text, i, length))
                return false;
        } else if (c == '=') {
            // At most two '=' are allowed, and the branch below takes no alphabet character once
            // one has been seen, so padding can only end the data.
            if (++*equals > 2)
                return false;
            ++*significant;
            ++i;
        } else if (inAlphabet(c) && *equals == 0) {
            ++*significant;
            ++i;
        } else {
            return false;
        }
    }
    // A group cut short would silently lose its bytes; such text is not base64.
    return *significant % 4 == 0;
}

// Relies on scanBase64() having accepted the text and on the target having room for the size
// worked out in base64DecodeBuffer(); neither is checked again. For "QQ==" the group becomes
// 0x410000, and two '=' leave one byte to write, 0x41.
void decodeBase64Groups(const char *text, qint64 length, unsigned char *target)
{
    quint32 group = 0;
    int filled = 0;
    int equals = 0;
    for (qint64 i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != '=' && !inAlphabet(c))
            continue;
        // This is never reset, which is fine because '=' can occur only in the last group.
        equals += c == '=';
        group = (group << 6) | static_cast<quint32>(base64Value(c));
        if (++filled < 4)
            continue;
        const unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16),
                                        static_cast<unsigned char>(group >> 8),
                                        static_cast<unsigned char>(group)};
        for (int k = 0; k < 3 - equals; ++k)
            *target++ = bytes[k];
        group = 0;
        filled = 0;
    }
}

// The arithmetic wraps modulo 2^32 and depends on byte order. Encoding and decoding share the seed
// and factor, so changing either makes texts encoded earlier fail to decode. No bytes at all yield
// the seed itself.
quint32 credentialChecksum(const unsigned char *bytes, qint64 length)
{
    quint32 checksum = dwosrv::choices::kCredentialChecksumSeed;
    for (qint64 i = 0; i < length; ++i)
        checksum = checksum * dwosrv::choices::kCredentialChecksumFactor + bytes[i];
    return checksum;
}

// The byte at offset last - k is XORed with key[k mod 4], from last down to 0.
void xorBackwards(unsigned char *block, qint64 last, const unsigned char key[4])
{
    // XOR undoes itself, so the same call scrambles and restores. The key may sit in the same
    // buffer, but only beyond offset last, or it would change while in use.
    for (qint64 k = 0; k <= last; ++k)
        block[last - k] ^= key[k % 4];
}

} // namespace

// Anything that is not a hex digit gives 0, the same as the digit '0', so a caller cannot detect
// bad text from the result.
int CGlobal::hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

char CGlobal::hexDigit(int value)
{
    return "0123456789abcdef"[value & 0x0f];
}

// On entry *length counts bytes, on success characters. The result is not zero-terminated, so
// callers must use the length, and they release it with delete[]. Empty input gives a non-null
// buffer, which leaves null to mean failure.
char *CGlobal::hexEncode(const unsigned char *bytes, qint64 *length)
{
    // The upper limit keeps 2 * n + 1 from overflowing.
    if (!length || *length < 0 || *length > LLONG_MAX / 2 - 1 || (!bytes && *length > 0))
        return nullptr;
    const qint64 n = *length;
    auto *hex = new (std::nothrow) char[2 * n + 1];
    if (!hex)
        return nullptr;
    for (qint64 i = 0; i < n; ++i) {
        hex[2 * i] = hexDigit(bytes[i] >> 4);
        hex[2 * i + 1] = hexDigit(bytes[i] & 0x0f);
    }
    *length = 2 * n;
    return hex;
}

// The reverse of hexEncode(): "4f" becomes 4 * 16 + 15 = 79. *length goes from characters to
// bytes, and an odd last character is dropped, so 5 characters give 2 bytes. The buffer is one
// byte larger than the reported length, which callers include when wiping.
unsigned char *CGlobal::hexDecode(const char *hex, qint64 *length)
{
    if (!length || *length < 0 || (!hex && *length > 0))
        return nullptr;
    const qint64 n = *length / 2;
    auto *bytes = new (std::nothrow) unsigned char[n + 1];
    if (!bytes)
        return nullptr;
    for (qint64 i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(hexDigitValue(hex[2 * i]) * 16 +
                                              hexDigitValue(hex[2 * i + 1]));
    *length = n;
    return bytes;
}

// Returns 0 on success and -1 otherwise. A null or short target also gives -1, but with *outLength
// set to the size needed, terminator included; on success *outLength leaves the terminator out.
// Four bytes need 4 * 2 + 1 = 9 and report 8 once written. Invalid arguments leave *outLength
// untouched.
int CGlobal::base64EncodeBuffer(char *target, qint64 targetSize, qint64 *outLength,
                                const unsigned char *bytes, qint64 count)
{
    if (!outLength || count < 0 || (!bytes && count > 0))
        return -1;
    if (count == 0) {
        *outLength = 0;
        return 0;
    }
    // Keeps the size computed below within qint64.
    if (count > (LLONG_MAX / 4 - 1) * 3)
        return -1;
    const qint64 needed = 4 * ((count + 2) / 3) + 1;
    if (!target || targetSize < needed) {
        *outLength = needed;
        return -1;
    }
    char *p = target;
    for (qint64 i = 0; i < count; i += 3) {
        const qint64 left = count - i;
        // Bytes missing from the last group count as zero bits, and '=' then replaces the
        // characters that would carry nothing else.
        const quint32 group = (quint32(bytes[i]) << 16) | (left > 1 ? quint32(bytes[i + 1]) << 8 : 0) |
                              (left > 2 ? quint32(bytes[i + 2]) : 0);
        *p++ = kBase64Alphabet[(group >> 18) & 0x3f];
        *p++ = kBase64Alphabet[(group >> 12) & 0x3f];
        *p++ = left > 1 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
        *p++ = left > 2 ? kBase64Alphabet[group & 0x3f] : '=';
    }
    *p = '\0';
    *outLength = p - target;
    return 0;
}

// A result of -1 has two meanings, told apart by *outLength: 0 for invalid arguments or text, a
// positive size when the target is missing or too small. base64Decode() depends on this for its
// sizing call.
int CGlobal::base64DecodeBuffer(unsigned char *target, qint64 targetSize, qint64 *outLength,
                                const char *text, qint64 textLength)
{
    if (!outLength)
        return -1;
    *outLength = 0;
    qint64 significant = 0;
    int equals = 0;
    if (textLength < 0 || (!text && textLength > 0) ||
        !scanBase64(text, textLength, &significant, &equals))
        return -1;
    // Eight characters carry six bytes, and each '=' takes one off. For "QQ==" that is 0 + (24 +
    // 7) / 8 - 2 = 1. Splitting off the groups of eight avoids multiplying the full count by 6.
    const qint64 needed =
        6 * (significant / 8) + (6 * (significant % 8) + 7) / 8 - equals;
    if (needed == 0)
        return 0;
    if (!target || targetSize < needed) {
        *outLength = needed;
        return -1;
    }
    decodeBase64Groups(text, textLength, target);
    *outLength = needed;
    return 0;
}

char *CGlobal::base64Encode(const unsigned char *bytes, qint64 count, const char *prefix)
{
    qint64 needed = 0;
    // The sizing call has no target, so -1 with a positive size is the expected answer here, not
    // an error.
    if (count <= 0 || base64EncodeBuffer(nullptr, 0, &needed, bytes, count) != -1 || needed <= 0)
        return nullptr;
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    // The result comes from malloc, so the caller must use free, not delete[]. The needed size
    // already includes the terminator that the second call writes after the prefix and the text.
    auto *text = static_cast<char *>(std::malloc(prefixLength + static_cast<size_t>(needed) + 1));
    if (!text)
        return nullptr;
    if (prefixLength)
        std::memcpy(text, prefix, prefixLength);
    qint64 written = 0;
    if (base64EncodeBuffer(text + prefixLength, needed, &written, bytes, count) != 0) {
        std::free(text);
        return nullptr;
    }
    return text;
}

unsigned char *CGlobal::base64Decode(const char *text, qint64 textLength, qint64 *outCount)
{
    qint64 needed = 0;
    const int sizing = base64DecodeBuffer(nullptr, 0, &needed, text, textLength);
    // Empty but valid text sizes to 0 with success, and goes on to return a non-null buffer with a
    // count of 0.
    if (sizing != 0 && needed <= 0)
        return nullptr;
    auto *bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(needed) + 1));
    if (!bytes)
        return nullptr;
    qint64 decoded = 0;
    if (needed > 0 && base64DecodeBuffer(bytes, needed, &decoded, text, textLength) != 0) {
        std::free(bytes);
        return nullptr;
    }
    if (outCount)
        *outCount = decoded;
    return bytes;
}

// Returns the whole random value, of which only the low byte is sure to be non-zero; the caller
// narrows it to that byte. A zero key byte would leave the bytes it is XORed with unchanged.
int CGlobal::randomNonZeroByte()
{
    int value = 0;
    do
        value = std::rand();
    while ((value & 0xff) == 0);
    return value;
}

// Lays out the text, its checksum in four bytes with the lowest first, and four random key bytes,
// then XORs text and checksum with the key. For "abc" the checksum is at offsets 3 to 6 and the
// key at 7 to 10; the 11 bytes become 16 base64 characters. Empty text gives null. The caller
// releases the result with free.
char *CGlobal::encodeCredentialText(const char *text)
{
    if (!text || !*text)
        return nullptr;
    const qint64 length = static_cast<qint64>(std::strlen(text));
    const qint64 size = length + 8;
    auto *block = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (!block)
        return nullptr;
    std::memcpy(block, text, static_cast<size_t>(length));
    // Taken over the clear text, so it must come before the XOR; decoding checks it after undoing
    // the XOR.
    const quint32 checksum = credentialChecksum(block, length);
    for (int i = 0; i < 4; ++i)
        block[length + i] = static_cast<unsigned char>(checksum >> (8 * i));
    for (int i = 0; i < 4; ++i)
        block[length + 4 + i] = static_cast<unsigned char>(randomNonZeroByte());
    xorBackwards(block, length + 3, block + length + 4);
    char *encoded = base64Encode(block, size, nullptr);
    wipe(block, size);
    std::free(block);
    return encoded;
}

// Reverses encodeCredentialText() and returns null when the text is not base64, is too short or
// fails the checksum. The result is the decoded block itself, which the caller releases with free.
char *CGlobal::decodeCredentialText(const char *encoded)
{
    if (!encoded)
        return nullptr;
    qint64 size = 0;
    unsigned char *block =
        base64Decode(encoded, static_cast<qint64>(std::strlen(encoded)), &size);
    if (!block)
        return nullptr;
    // Checksum and key alone take 8 bytes; with fewer, the offsets below would fall before the
    // block.
    if (size < 8) {
        wipe(block, size);
        std::free(block);
        return nullptr;
    }
    // With 11 bytes this restores offsets 6 down to 0 using the key at offset 7, the same range
    // the encoder covered.
    xorBackwards(block, size - 5, block + size - 4);
    quint32 stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= quint32(block[size - 8 + i]) << (8 * i);
    // Clearing the checksum and key turns them into the string's terminator. The stored checksum
    // has to be read out first.
    std::memset(block + size - 8, 0, 8);
    if (credentialChecksum(block, size - 8) != stored) {
        wipe(block, size);
        std::free(block);
        return nullptr;
    }
    return reinterpret_cast<char *>(block);
}

bool CGlobal::initAes128Encrypt(const unsigned char *key, evp_cipher_ctx_st *context)
{
    return initCipher(key, context, true, false);
}

bool CGlobal::initAes256Encrypt(const unsigned char *key, evp_cipher_ctx_st *context)
{
    return initCipher(key, context, true, true);
}

bool CGlobal::initAes128Decrypt(const unsigned char *key, evp_cipher_ctx_st *context)
{
    return initCipher(key, context, false, false);
}

bool CGlobal::initAes256Decrypt(const unsigned char *key, evp_cipher_ctx_st *context)
{
    return initCipher(key, context, false, true);
}

// Each call is a message of its own, since the chain restarts every time. Data split over several
// calls does not give the same cipher text as one call.
unsigned char *CGlobal::aesEncryptUpdate(evp_cipher_ctx_st *context, const unsigned char *input,
                                         qint64 *length)
{
    return cipherUpdate(context, input, length, true);
}

unsigned char *CGlobal::aesDecryptUpdate(evp_cipher_ctx_st *context, const unsigned char *input,
                                         qint64 *length)
{
    return cipherUpdate(context, input, length, false);
}

bool CGlobal::aes128EncryptBuffer(const unsigned char *plain, const char *hexKey,
                                  unsigned char **out, qint64 *length)
{
    return encryptBuffer(plain, hexKey, out, length, false);
}

bool CGlobal::aes256EncryptBuffer(const unsigned char *plain, const char *hexKey,
                                  unsigned char **out, qint64 *length)
{
    return encryptBuffer(plain, hexKey, out, length, true);
}

// Decrypts what aes256EncryptBuffer() produced, so the size must be a multiple of 32. On success
// the caller owns *out, which is not zero-terminated, and *length is the plain size. Unless out or
// length is null, failure leaves *out null and *length 0.
bool CGlobal::aes256DecryptBuffer(const unsigned char *cipher, const char *hexKey,
                                  unsigned char **out, qint64 *length, bool unpad)
{
    if (!out || !length)
        return false;
    *out = nullptr;
    const qint64 n = *length;
    *length = 0;
    if (!cipher || n < 0 || n % 32 != 0 || n > INT_MAX - kUpdateSlack)
        return false;
    unsigned char *key = decodeKey(hexKey, kAes256KeyHexChars);
    if (!key)
        return false;
    unsigned char *plain = nullptr;
    qint64 produced = n;
    {
        CipherContext context;
        if (initAes256Decrypt(key, context.get()))
            plain = aesDecryptUpdate(context.get(), cipher, &produced);
    }
    wipeAndDelete(key, kAes256KeyHexChars / 2);
    // Without the padding switch a newer library keeps the last block back;
    // a short result would be garbage, so it is a failure.
    if (!plain || produced != n) {
        // The size is that of the allocation made in cipherUpdate(), not the shorter count it
        // reported.
        if (plain)
            wipeAndDelete(plain, n + kUpdateSlack);
        return false;
    }
    qint64 kept = n;
    // Padding counts run from 1 to 31; a last byte of 128 or more turns negative and so falls
    // outside. With 32 bytes ending in 12, 20 are kept. Text that fills its blocks exactly has no
    // padding, so unpad suits data whose real last byte is not in that range.
    const signed char last = n > 0 ? static_cast<signed char>(plain[n - 1]) : 0;
    if (unpad && last >= 1 && last <= 31)
        kept -= last;
    auto *result = new (std::nothrow) unsigned char[kept + 1];
    if (result && kept > 0)
        std::memcpy(result, plain, static_cast<size_t>(kept));
    wipeAndDelete(plain, n + kUpdateSlack);
    *out = result;
    *length = result ? kept : 0;
    return result != nullptr;
}

bool CGlobal::encryptToHex(const QString &plain, const QString &hexKey, QString *out,
                           bool plainIsHex)
{
    QByteArray bytes = plain.toUtf8();
    if (plainIsHex) {
        qint64 length = bytes.size();
        unsigned char *raw = hexDecode(bytes.constData(), &length);
        // The hex text is as secret as the bytes it encodes, so it is cleared before the array is
        // replaced.
        wipe(bytes.data(), bytes.size());
        bytes = raw ? QByteArray(reinterpret_cast<const char *>(raw), static_cast<int>(length))
                    : QByteArray();
        if (raw)
            wipeAndDelete(raw, length + 1);
    }
    const QByteArray key = hexKey.toUtf8();
    unsigned char *cipher = nullptr;
    qint64 length = bytes.size();
    const bool encrypted = out && aes256EncryptBuffer(reinterpret_cast<const unsigned char *>(
                                                          bytes.constData()),
                                                      key.constData(), &cipher, &length);
    // Done before the result is looked at, so the plain copy is cleared on failure too.
    wipe(bytes.data(), bytes.size());
    if (!encrypted) {
        ZUV_LOG_INFO(QStringLiteral("Encryption failed"));
        return false;
    }
    bool ok = false;
    const QString hex = hexText(cipher, length, &ok);
    delete[] cipher;
    if (!ok) {
        ZUV_LOG_ERROR(QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    *out = hex;
    return true;
}

bool CGlobal::decryptFromHex(const QString &hexCipher, const QString &hexKey, QString *out,
                             bool hexOutput, bool unpad)
{
    const QByteArray hex = hexCipher.toUtf8();
    qint64 length = hex.size();
    unsigned char *cipher = hexDecode(hex.constData(), &length);
    if (!cipher) {
        ZUV_LOG_ERROR(QStringLiteral("Failure while hex decoding the data"));
        return false;
    }
    const QByteArray key = hexKey.toUtf8();
    unsigned char *plain = nullptr;
    // Testing out first means no plain text is allocated without a place to put it. The length
    // goes in as the cipher size and comes back as the plain size.
    const bool decrypted =
        out && aes256DecryptBuffer(cipher, key.constData(), &plain, &length, unpad);
    delete[] cipher;
    if (!decrypted) {
        ZUV_LOG_INFO(QStringLiteral("Decryption failed."));
        return false;
    }
    bool ok = true;
    if (hexOutput) {
        const QString text = hexText(plain, length, &ok);
        if (ok)
            *out = text;
        else
            ZUV_LOG_INFO(QStringLiteral("Encoding data failed"));
    } else {
        // Text output stops at the first zero byte, while hex output keeps the full length. The
        // search is bounded by the length because the buffer has no terminator.
        const auto *end = static_cast<const unsigned char *>(std::memchr(plain, 0, length));
        *out = QString::fromUtf8(reinterpret_cast<const char *>(plain),
                                 static_cast<int>(end ? end - plain : length));
    }
    // The extra byte matches the kept + 1 allocated in aes256DecryptBuffer().
    wipeAndDelete(plain, length + 1);
    return ok;
}

// Returns 0 for success and 1 for failure, unlike the bool functions above. Text is converted to
// Latin-1 here, not UTF-8, so each character it can represent takes one byte. "hello" gives 16 + 5
// + 11 = 32 bytes, or 64 hex characters. *out is written only on success.
int CGlobal::encryptToHex128(const QString &plain, QString *out, const QString &hexKey)
{
    if (hexKey.isEmpty() || !out)
        return 1;
    QByteArray bytes = plain.toLatin1();
    const QByteArray key = hexKey.toLatin1();
    unsigned char *cipher = nullptr;
    qint64 length = bytes.size();
    const bool encrypted = aes128EncryptBuffer(
        reinterpret_cast<const unsigned char *>(bytes.constData()), key.constData(), &cipher, &length);
    wipe(bytes.data(), bytes.size());
    if (!encrypted) {
        ZUV_LOG_INFO(QStringLiteral("Data encryption failed"));
        return 1;
    }
    if (length == 0 || length % 16 != 0) {
        delete[] cipher;
        ZUV_LOG_INFO(QStringLiteral("Encrypted data size %1").arg(length));
        ZUV_LOG_ERROR(QStringLiteral("Data encryption success but either empty string is "
                                          "returned or return string size is not multiple of 16"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Data encryption success return buffer size is %1").arg(length));
    bool ok = false;
    const QString hex = hexText(cipher, length, &ok);
    delete[] cipher;
    if (!ok) {
        ZUV_LOG_INFO(QStringLiteral("Memory allocation failed"));
        return 1;
    }
    *out = hex;
    return 0;
}
