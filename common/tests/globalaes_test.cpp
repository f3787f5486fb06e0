// labels: unit
// AES containers against the openssl CLI, hex and base64 against RFC 4648 and
// base64(1), and the credential-text form.
#include "global.h"

#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <dwosrv/credentialtext.h>
#include <dwosrv/implementationchoices.h>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using zuvtest::TempDir;

// The same seed gives the same bytes on each run, because the standard fixes the output of
// mt19937, so a failing length or key can be reproduced.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Taken as unsigned char, so that a byte from 0x80 up shifts to 8..15 and not to a negative
    // index: 0xab gives 'a' (10) and then 'b' (11).
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0f];
    }
    return hex;
}

// 32 hex digits are the 16 bytes of one AES block, which is the IV size for both key lengths.
const std::string kZeroIv(32, '0');

// openssl enc over raw blocks, no padding, zero IV: the independent reference.
std::string opensslEnc(const std::string &cipher, const std::string &hexKey, const std::string &input,
                       bool decrypt)
{
    TempDir dir;
    zuvtest::writeFile(dir.file("in"), input);
    // With -nopad, openssl adds and strips nothing and takes whole 16-byte blocks only. Callers
    // therefore pass a container that is already padded, and get the padding back when they
    // decrypt.
    const std::string command = "openssl enc -" + cipher + (decrypt ? " -d" : "") + " -nopad -K " +
                                hexKey + " -iv " + kZeroIv + " -in " + dir.file("in") + " -out " +
                                dir.file("out");
    // A failed command gives a text instead of stopping the test. Callers compare the result with
    // cipher or container bytes, so the failure shows there as a mismatch.
    if (zuvtest::runShell(command) != 0)
        return "openssl failed";
    return zuvtest::readFile(dir.file("out"));
}

class AesTest : public ::testing::Test
{
protected:
    // Runs once before the first test of a suite. AesContainerTest inherits it, so a run with both
    // suites loads the library twice in one process, and the second call must return 0 too.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }

    // The length passed to the encryptors goes both ways: the plain size in, the cipher size out.
    // The key goes in as hex text, 64 digits for AES-256 and 32 for AES-128.
    static std::string encrypt(const std::string &plain, const std::string &hexKey, bool aes256)
    {
        unsigned char *out = nullptr;
        qint64 length = static_cast<qint64>(plain.size());
        const auto *bytes = reinterpret_cast<const unsigned char *>(plain.data());
        const bool ok = aes256 ? CGlobal::aes256EncryptBuffer(bytes, hexKey.c_str(), &out, &length)
                               : CGlobal::aes128EncryptBuffer(bytes, hexKey.c_str(), &out, &length);
        // A null buffer counts as failure even when the call returns true, so empty plain text
        // must still yield a buffer, of length 0.
        if (!ok || !out)
            return "encryption failed";
        // Built with the length because cipher bytes may include zeros. The buffer belongs to the
        // caller and is released with delete[], unlike the base64 and credential texts below,
        // which take free().
        std::string cipher(reinterpret_cast<char *>(out), static_cast<size_t>(length));
        delete[] out;
        return cipher;
    }

    // Handles the AES-256 container only. On refusal it returns false and leaves *plain as it was.
    static bool decrypt(const std::string &cipher, const std::string &hexKey, std::string *plain)
    {
        unsigned char *out = nullptr;
        qint64 length = static_cast<qint64>(cipher.size());
        if (!CGlobal::aes256DecryptBuffer(reinterpret_cast<const unsigned char *>(cipher.data()),
                                          hexKey.c_str(), &out, &length))
            return false;
        plain->assign(reinterpret_cast<char *>(out), static_cast<size_t>(length));
        delete[] out;
        return true;
    }
};

// AesTest already brings in ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring a second Test base and make its members ambiguous.
class AesContainerTest : public AesTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(AesContainerTest, Aes256MatchesOpensslBothWays)
{
    const size_t n = static_cast<size_t>(GetParam());
    // Key and plain text use different seeds, both moved by the length, so the cases share no
    // data.
    const std::string key = toHex(randomBytes(32, 7 + GetParam()));
    const std::string plain = randomBytes(n, 100 + GetParam());
    // The container is padded to 32 bytes, two AES blocks, and each pad byte holds the pad count.
    // For n = 20 that is 12 bytes of 0x0c. The outer % 32 turns a full 32 into 0, so n = 32 gets
    // no padding and n = 0 gives an empty container.
    const size_t pad = (32 - n % 32) % 32;
    const std::string container = plain + std::string(pad, static_cast<char>(pad));

    const std::string cipher = encrypt(plain, key, true);
    EXPECT_EQ(cipher.size(), n + pad);
    EXPECT_EQ(toHex(cipher), toHex(opensslEnc("aes-256-cbc", key, container, false)));

    std::string decrypted;
    // Decrypts openssl's cipher and not the one made above, so a mistake shared by our encryption
    // and decryption cannot cancel itself out.
    ASSERT_TRUE(decrypt(opensslEnc("aes-256-cbc", key, container, false), key, &decrypted));
    // Unpadding goes by the last byte, so plain text ending in 1..31 loses it
    // when it fills the last block: that is the format.
    if (pad == 0 && !plain.empty() && plain.back() >= 1 && plain.back() <= 31)
        EXPECT_EQ(toHex(decrypted), toHex(plain.substr(0, n - plain.back())));
    else
        EXPECT_EQ(toHex(decrypted), toHex(plain));
}

TEST_P(AesContainerTest, Aes128MatchesOpenssl)
{
    const size_t n = static_cast<size_t>(GetParam());
    const std::string key = toHex(randomBytes(16, 3 + GetParam()));
    const std::string plain = randomBytes(n, 200 + GetParam());
    // The AES-128 container pads to 16 bytes and puts a whole block of the pad value in front. For
    // n = 20 that is 16 bytes of 0x0c, the text and 12 more, 48 in all. For n = 16 the pad is 0,
    // so the front block is 16 zero bytes and nothing follows the text.
    const size_t pad = (16 - n % 16) % 16;
    const std::string container =
        std::string(16, static_cast<char>(pad)) + plain + std::string(pad, static_cast<char>(pad));

    const std::string cipher = encrypt(plain, key, false);
    // The front block plus the text rounded up to whole blocks: n = 20 gives 16 + 16 * (35 / 16) =
    // 48, and n = 0 gives the front block alone.
    EXPECT_EQ(cipher.size(), 16 + 16 * ((n + 15) / 16));
    EXPECT_EQ(toHex(cipher), toHex(opensslEnc("aes-128-cbc", key, container, false)));
    // openssl does the decrypting here because the fixture's decrypt() knows only AES-256. Without
    // unpadding, the front block and the tail can both be checked.
    EXPECT_EQ(toHex(opensslEnc("aes-128-cbc", key, cipher, true)), toHex(container));
}

// The lengths sit on and beside the limits of 16, 32 and 64 bytes, where the padding drops to 0 or
// starts again. 0 covers the empty container and 1000 a long run of chained blocks.
INSTANTIATE_TEST_SUITE_P(Lengths, AesContainerTest,
                         ::testing::Values(0, 1, 15, 16, 17, 20, 31, 32, 33, 63, 64, 100, 1000));

TEST_F(AesTest, FirstBlockIsThePublishedAes256Vector)
{
    // FIPS-197 C.3; with a zero IV the first CBC block is the plain block cipher.
    std::string key;
    for (int i = 0; i < 32; ++i)
        key += static_cast<char>(i);
    // The size is given because the block starts with a zero byte, which would end a C string at
    // once.
    const std::string block("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
    const std::string cipher = encrypt(block, toHex(key), true);
    // 16 bytes of text are padded to 32, so a second block follows. Only the first one is the
    // vector.
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(toHex(cipher.substr(0, 16)), "8ea2b7ca516745bfeafc49904b496089");
}

TEST_F(AesTest, ThirtyOneBytesDecryptToThemselves)
{
    // 31 bytes leave room for one pad byte, the shortest padding there is. The single 0x01 must be
    // written, and then taken off without touching the text.
    const std::string key = toHex(randomBytes(32, 1));
    const std::string plain = randomBytes(31, 2);
    const std::string cipher = encrypt(plain, key, true);
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(opensslEnc("aes-256-cbc", key, cipher, true).back(), '\x01');
    std::string decrypted;
    ASSERT_TRUE(decrypt(cipher, key, &decrypted));
    EXPECT_EQ(toHex(decrypted), toHex(plain));
}

TEST_F(AesTest, DecryptionRefusesPartialBlocks)
{
    const std::string key = toHex(randomBytes(32, 1));
    // 48 bytes are three whole AES blocks but one and a half of the container's 32-byte units, so
    // a check for multiples of 16 alone would let them through.
    const std::string cipher = randomBytes(48, 9);
    // Starts as a non-null value that must not be dereferenced, so the check below proves that a
    // refusal resets the pointer and does not merely leave it.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    qint64 length = 48;
    EXPECT_FALSE(CGlobal::aes256DecryptBuffer(reinterpret_cast<const unsigned char *>(cipher.data()),
                                              key.c_str(), &out, &length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(AesTest, KeysOfTheWrongLengthAreRefused)
{
    const std::string plain = "some text";
    // Nothing at all, and one digit either side of 32 and of 64. The 40 random bytes make 80
    // digits, enough to cut the longest case from.
    for (const size_t chars : {0u, 31u, 33u, 63u, 65u}) {
        // Exactly as long as given, so reading past the text shows under ASan.
        const std::string key = toHex(randomBytes(40, 5)).substr(0, chars);
        char *exact = static_cast<char *>(std::malloc(chars + 1));
        // The extra byte copies the terminator, so the key is a proper C string that ends exactly
        // where its allocation does.
        std::memcpy(exact, key.c_str(), chars + 1);
        unsigned char *out = nullptr;
        qint64 length = static_cast<qint64>(plain.size());
        const auto *bytes = reinterpret_cast<const unsigned char *>(plain.data());
        // 32 digits are a valid AES-128 key and 64 a valid AES-256 key. Each guard skips its own
        // encryptor for such a length, should one join the list.
        if (chars != 32) {
            EXPECT_FALSE(CGlobal::aes128EncryptBuffer(bytes, exact, &out, &length)) << chars;
        }
        // Set again because the length is also an output, and the refused call before may have
        // changed it.
        length = static_cast<qint64>(plain.size());
        if (chars != 64) {
            EXPECT_FALSE(CGlobal::aes256EncryptBuffer(bytes, exact, &out, &length)) << chars;
        }
        EXPECT_EQ(out, nullptr);
        std::free(exact);
    }
}

TEST_F(AesTest, TextHelpersRoundTripAndMatchOpenssl)
{
    const QString key = QString::fromStdString(toHex(randomBytes(32, 11)));
    const QString plain = QStringLiteral("pässwörd with unicode \u20ac");
    QString hex;
    ASSERT_TRUE(CGlobal::encryptToHex(plain, key, &hex, false));
    // The cipher comes in units of 32 bytes, each 64 hex digits.
    EXPECT_EQ(hex.size() % 64, 0);
    EXPECT_EQ(hex, hex.toLower());
    QString back;
    ASSERT_TRUE(CGlobal::decryptFromHex(hex, key, &back, false));
    EXPECT_EQ(back, plain);

    const QByteArray utf8 = plain.toUtf8();
    // The text is encrypted as UTF-8, so the padding counts bytes and not characters: 23
    // characters make 27 bytes here, which leaves a pad of 5.
    const size_t pad = (32 - utf8.size() % 32) % 32;
    const std::string container = utf8.toStdString() + std::string(pad, static_cast<char>(pad));
    EXPECT_EQ(hex.toStdString(), toHex(opensslEnc("aes-256-cbc", key.toStdString(), container, false)));

    // back still holds the earlier plain text, so the comparison shows that decrypting an empty
    // text clears it. Qt treats a null and an empty QString as equal, so either result passes.
    QString empty;
    ASSERT_TRUE(CGlobal::encryptToHex(QString(), key, &empty, false));
    EXPECT_TRUE(CGlobal::decryptFromHex(empty, key, &back, false));
    EXPECT_EQ(back, QString());

    EXPECT_FALSE(CGlobal::encryptToHex(plain, QString(), &hex, false));
    // Valid hex, but only two bytes, which is no whole container unit.
    EXPECT_FALSE(CGlobal::decryptFromHex(QStringLiteral("abcd"), key, &back, false));
}

TEST_F(AesTest, EncryptToHex128UsesLatin1AndTheAes128Container)
{
    const std::string key = toHex(randomBytes(16, 21));
    QString hex;
    // This helper answers 0 for success and 1 for the missing key below, the reverse of the bool
    // helpers tested above.
    ASSERT_EQ(CGlobal::encryptToHex128(QStringLiteral("SILENT=YES\n\u00e9"), &hex,
                                       QString::fromStdString(key)),
              0);
    const std::string plain = "SILENT=YES\n\xe9";
    const size_t pad = (16 - plain.size() % 16) % 16;
    const std::string container =
        std::string(16, static_cast<char>(pad)) + plain + std::string(pad, static_cast<char>(pad));
    EXPECT_EQ(hex.toStdString(), toHex(opensslEnc("aes-128-cbc", key, container, false)));

    QString zero;
    ASSERT_EQ(CGlobal::encryptToHex128(QString(), &zero, QString::fromStdString(key)), 0);
    // An empty text still gives one block: the pad is 0, so the container is the front block of 16
    // zero bytes.
    EXPECT_EQ(zero.toStdString(), toHex(opensslEnc("aes-128-cbc", key, std::string(16, '\0'), false)));
    EXPECT_EQ(CGlobal::encryptToHex128(QStringLiteral("x"), &hex, QString()), 1);
}

// The length passed is the byte count going in and the digit count coming out. The result is sized
// by it, not by a terminator.
std::string hexEncode(const std::string &bytes)
{
    qint64 length = static_cast<qint64>(bytes.size());
    char *hex = CGlobal::hexEncode(reinterpret_cast<const unsigned char *>(bytes.data()), &length);
    std::string text(hex, static_cast<size_t>(length));
    delete[] hex;
    return text;
}

std::string hexDecode(const std::string &hex)
{
    qint64 length = static_cast<qint64>(hex.size());
    unsigned char *bytes = CGlobal::hexDecode(hex.data(), &length);
    std::string text(reinterpret_cast<char *>(bytes), static_cast<size_t>(length));
    delete[] bytes;
    return text;
}

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase)
{
    EXPECT_EQ(hexEncode("\xab\x01"), "ab01");
    EXPECT_EQ(hexEncode(std::string()), "");
    const std::string all = randomBytes(256, 4);
    // The library is checked against this file's own toHex, which shares no code with it.
    EXPECT_EQ(hexEncode(all), toHex(all));
    EXPECT_EQ(hexDecode(toHex(all)), all);
    EXPECT_EQ(hexDecode("AbCdEf"), "\xab\xcd\xef");
    // Characters that are no hex digits are not refused: each counts as 0, so the pair gives one
    // zero byte.
    EXPECT_EQ(hexDecode("zz"), std::string(1, '\0'));
    // A last digit without a partner is dropped, so three digits give one byte.
    EXPECT_EQ(hexDecode("abc"), "\xab");
}

// A null result becomes "(null)", which cannot be mistaken for encoded text because base64 has no
// brackets. The buffer takes free(), which accepts null.
std::string base64Encode(const std::string &bytes)
{
    char *text = CGlobal::base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()),
                                       static_cast<qint64>(bytes.size()), nullptr);
    std::string result = text ? text : "(null)";
    std::free(text);
    return result;
}

// "(invalid)" when the text is refused.
std::string base64Decode(const std::string &text)
{
    // Starts at -1 so that a decoder which returns a buffer without setting the count cannot pass
    // for an empty result: the huge size makes the string constructor throw.
    qint64 count = -1;
    unsigned char *bytes = CGlobal::base64Decode(text.data(), static_cast<qint64>(text.size()), &count);
    if (!bytes)
        return "(invalid)";
    std::string result(reinterpret_cast<char *>(bytes), static_cast<size_t>(count));
    std::free(bytes);
    return result;
}

struct Base64Vector
{
    const char *plain;
    const char *encoded;
};
// GoogleTest finds this by argument type and prints the plain text, where it would otherwise dump
// the raw bytes of the struct.
void PrintTo(const Base64Vector &c, std::ostream *os) { *os << '"' << c.plain << '"'; }

class Base64VectorTest : public ::testing::TestWithParam<Base64Vector>
{
};

TEST_P(Base64VectorTest, MatchesRfc4648)
{
    const Base64Vector &v = GetParam();
    // Nothing to encode gives null, while decoding an empty text is valid and must give a non-null
    // buffer with count 0. The two directions differ on purpose in what they expect.
    if (*v.plain)
        EXPECT_EQ(base64Encode(v.plain), v.encoded);
    else
        EXPECT_EQ(base64Encode(v.plain), "(null)");
    EXPECT_EQ(base64Decode(v.encoded), v.plain);
}

// Lengths 0 to 6 meet each remainder of 3 twice: one byte left over gives two equals signs, two
// give one, none gives none.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64VectorTest,
                         ::testing::Values(Base64Vector{"", ""}, Base64Vector{"f", "Zg=="},
                                           Base64Vector{"fo", "Zm8="}, Base64Vector{"foo", "Zm9v"},
                                           Base64Vector{"foob", "Zm9vYg=="},
                                           Base64Vector{"fooba", "Zm9vYmE="},
                                           Base64Vector{"foobar", "Zm9vYmFy"}));

// The text is a std::string so that a case can hold a zero byte. Decoded results are compared as C
// strings, so they must not contain one.
struct Base64Text
{
    const char *name;
    std::string text;
    const char *decoded; // null: invalid
};
void PrintTo(const Base64Text &c, std::ostream *os) { *os << c.name; }

class Base64DecodeRuleTest : public ::testing::TestWithParam<Base64Text>
{
};

TEST_P(Base64DecodeRuleTest, FollowsTheLineAndSpaceRules)
{
    const Base64Text &c = GetParam();
    EXPECT_EQ(base64Decode(c.text), c.decoded ? c.decoded : "(invalid)");
}

// White space is accepted before a line break or at the end, not between characters of a line, and
// a line break may even split the padding. A carriage return needs its line feed, and a group of
// fewer than four characters is refused. The zero-byte case gives its size, 9, since the literal
// would otherwise stop after "Zm9v".
INSTANTIATE_TEST_SUITE_P(
    Rules, Base64DecodeRuleTest,
    ::testing::Values(Base64Text{"CrLfBetweenLines", "Zm9v\r\nYmFy", "foobar"},
                      Base64Text{"LfBetweenLines", "Zm9v\nYmFy\n", "foobar"},
                      Base64Text{"SpacesBeforeLineBreak", "Zm9v   \r\nYmFy  ", "foobar"},
                      Base64Text{"SpaceInsideLine", "Zm9v YmFy", nullptr},
                      Base64Text{"LoneCarriageReturn", "Zm9v\rYmFy", nullptr},
                      Base64Text{"ThreeEquals", "Zm9vYg===", nullptr},
                      Base64Text{"LetterAfterEquals", "Zm9vYg=a", nullptr},
                      Base64Text{"EqualsThenLineBreak", "Zm9vYg=\r\n=\r\n", "foob"},
                      Base64Text{"HighByte", "Zm9v\x80YmFy", nullptr},
                      Base64Text{"NulByte", std::string("Zm9v\0YmFy", 9), nullptr},
                      Base64Text{"CutShortGroup", "Zm9vYmE", nullptr},
                      Base64Text{"OnlyWhiteSpace", "\r\n  \n", ""}),
    [](const ::testing::TestParamInfo<Base64Text> &info) { return std::string(info.param.name); });

TEST(Base64Test, MatchesTheBase64ToolOnRandomData)
{
    // 1, 2 and 3 bytes cover the three padding forms. 57 bytes encode to exactly 76 characters,
    // one full line of the wrapped output below.
    for (const size_t n : {1u, 2u, 3u, 57u, 1000u, 4099u}) {
        const std::string bytes = randomBytes(n, static_cast<unsigned>(n));
        TempDir dir;
        zuvtest::writeFile(dir.file("in"), bytes);
        std::string expected;
        // -w0 writes one line with no line break, so the output can be compared as it stands.
        ASSERT_EQ(zuvtest::runShell("base64 -w0 " + dir.file("in"), &expected), 0);
        EXPECT_EQ(base64Encode(bytes), expected) << n;
        EXPECT_EQ(base64Decode(expected), bytes) << n;
        std::string wrapped;
        // The wrapped form has a line break after each 76 characters and at the end, so it tests
        // the decoder's line rules on real tool output.
        ASSERT_EQ(zuvtest::runShell("base64 -w 76 " + dir.file("in"), &wrapped), 0);
        EXPECT_EQ(base64Decode(wrapped), bytes) << n;
    }
}

TEST(Base64Test, BufferFormsReportTheSizeTheyNeed)
{
    const unsigned char bytes[] = {'f', 'o', 'o', 'b'};
    qint64 needed = 0;
    EXPECT_EQ(CGlobal::base64EncodeBuffer(nullptr, 0, &needed, bytes, 4), -1);
    // A refused call reports the space needed with the terminator, 8 + 1 for four bytes. A
    // successful one reports the characters written without it, hence 8 further down.
    EXPECT_EQ(needed, 9);
    // Room for the eight characters but not for the terminator, which must be refused.
    char small[8];
    EXPECT_EQ(CGlobal::base64EncodeBuffer(small, sizeof small, &needed, bytes, 4), -1);
    char target[9];
    qint64 written = 0;
    ASSERT_EQ(CGlobal::base64EncodeBuffer(target, sizeof target, &written, bytes, 4), 0);
    EXPECT_STREQ(target, "Zm9vYg==");
    EXPECT_EQ(written, 8);
    // Encoding no bytes succeeds without a target, so no terminator is written either.
    EXPECT_EQ(CGlobal::base64EncodeBuffer(nullptr, 0, &written, bytes, 0), 0);
    EXPECT_EQ(written, 0);

    EXPECT_EQ(CGlobal::base64DecodeBuffer(nullptr, 0, &needed, "Zm9vYg==", 8), -1);
    EXPECT_EQ(needed, 4);
    // One byte short of the four that "foob" needs. The refusal must report the full size again,
    // so a caller can allocate and retry.
    unsigned char decoded[3];
    EXPECT_EQ(CGlobal::base64DecodeBuffer(decoded, sizeof decoded, &needed, "Zm9vYg==", 8), -1);
    EXPECT_EQ(needed, 4);
    EXPECT_EQ(CGlobal::base64DecodeBuffer(decoded, sizeof decoded, &needed, "Zm9v Yg==", 9), -1);

    // The prefix is put in front as it is, not encoded, and lies in the same allocation, so one
    // free() releases both.
    char *prefixed = CGlobal::base64Encode(bytes, 4, "Basic ");
    EXPECT_STREQ(prefixed, "Basic Zm9vYg==");
    std::free(prefixed);
}

std::string encodeCredential(const char *text)
{
    char *encoded = CGlobal::encodeCredentialText(text);
    std::string result = encoded ? encoded : "(null)";
    std::free(encoded);
    return result;
}

std::string decodeCredential(const std::string &encoded)
{
    char *plain = CGlobal::decodeCredentialText(encoded.c_str());
    std::string result = plain ? plain : "(null)";
    std::free(plain);
    return result;
}

TEST(CredentialTextTest, EncodesFreshlyEachTimeAndDecodes)
{
    const std::string first = encodeCredential("Administrator");
    const std::string second = encodeCredential("Administrator");
    // The same text encodes differently each time because the key bytes stored with it change.
    // Encoded texts therefore cannot be compared to find out whether the credentials are equal.
    EXPECT_NE(first, second);
    EXPECT_EQ(decodeCredential(first), "Administrator");
    EXPECT_EQ(decodeCredential(second), "Administrator");
    EXPECT_EQ(encodeCredential(""), "(null)");
    // Called directly and not through the wrappers, since decodeCredential takes a std::string,
    // which must not be built from null.
    EXPECT_EQ(CGlobal::encodeCredentialText(nullptr), nullptr);
    EXPECT_EQ(CGlobal::decodeCredentialText(nullptr), nullptr);
    // Valid base64, but only three bytes, fewer than the eight that checksum and key take up.
    EXPECT_EQ(decodeCredential("AAAA"), "(null)");
    EXPECT_EQ(decodeCredential("not base64!"), "(null)");
}

TEST(CredentialTextTest, KeepsTheSharedLayout)
{
    // Undone by hand, so a change of layout, seed or factor shows here before
    // it breaks texts the host library encodes.
    const std::string text = "s3cr3t";
    const std::string block = base64Decode(encodeCredential(text.c_str()));
    // The block is the text, then four checksum bytes, then four key bytes. The key is stored
    // unmasked, which is what lets the decoder undo the rest.
    ASSERT_EQ(block.size(), text.size() + 8);
    std::string plain = block;
    const unsigned char *key = reinterpret_cast<const unsigned char *>(block.data()) + text.size() + 4;
    // A zero key byte would leave each byte it is combined with unchanged, so readable in the
    // block.
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(key[k], 0);
    // The key is applied from the back: the last checksum byte takes key[0], the one before it
    // key[1], and so on round. With six letters, index 9 takes key[0], index 6 key[3], index 5
    // key[0] again and index 0 key[1]. Counting from the front would pair them differently.
    for (size_t k = 0; k <= text.size() + 3; ++k)
        plain[text.size() + 3 - k] = static_cast<char>(plain[text.size() + 3 - k] ^ key[k % 4]);
    EXPECT_EQ(plain.substr(0, text.size()), text);
    // The sum runs over the plain text in 32 bits and wraps on overflow. Bytes are taken as
    // unsigned, or those from 0x80 up would be subtracted.
    quint32 checksum = dwosrv::choices::kCredentialChecksumSeed;
    for (unsigned char c : text)
        checksum = checksum * dwosrv::choices::kCredentialChecksumFactor + c;
    // The checksum is stored lowest byte first. The cast to unsigned char keeps a high byte from
    // spreading its sign over the upper bits.
    quint32 stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= quint32(static_cast<unsigned char>(plain[text.size() + i])) << (8 * i);
    EXPECT_EQ(stored, checksum);
}

TEST(CredentialTextTest, HostLibraryAndCommonRuntimeReadEachOther)
{
    // The one with bytes above 0x7f would show a difference in how the two sides treat the sign of
    // char, and the single letter is the shortest text that can be encoded.
    for (const char *text : {"a", "Administrator", "p@ss w\xc3\xb6rd:with;symbols", "0123456789abcdef0123"}) {
        char *ours = CGlobal::encodeCredentialText(text);
        ASSERT_NE(ours, nullptr);
        char *decodedByHost = dwosrv::DecodeCredentialText(ours);
        ASSERT_NE(decodedByHost, nullptr) << text;
        EXPECT_STREQ(decodedByHost, text);
        // Each text goes back to the side that allocated it: the host library's through
        // FreeCredentialText, the common one's through free(). Mixing them could hand memory to
        // the wrong allocator.
        dwosrv::FreeCredentialText(decodedByHost);
        std::free(ours);

        char *theirs = dwosrv::EncodeCredentialText(text);
        ASSERT_NE(theirs, nullptr);
        EXPECT_EQ(decodeCredential(theirs), text);
        dwosrv::FreeCredentialText(theirs);
    }
}

TEST(CredentialTextTest, AnyFlippedBitOfTheTextFailsTheChecksum)
{
    const std::string encoded = encodeCredential("password");
    const std::string block = base64Decode(encoded);
    // Covers the eight letters and the four checksum bytes. The key bytes are left out, because a
    // bit changed there alters text and checksum together.
    for (size_t i = 0; i < 8 + 4; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = block;
            // The masking is an XOR, so one bit flipped here is the same bit flipped after
            // unmasking. In the text it changes what is summed, in the checksum what is compared
            // with the sum.
            changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
            EXPECT_EQ(decodeCredential(base64Encode(changed)), "(null)") << i << ":" << bit;
        }
    }
}

} // namespace
