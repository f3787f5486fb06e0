// labels: unit
// Base64 against the published vectors and coreutils, and the encoded
// credential form's tamper detection.
#include "dwosrv/base64.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/implementationchoices.h"
#include "dwosrv/memory.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>

namespace {

// Copies the allocated text into a std::string and frees it, so the tests can compare by value. A
// null result becomes "(null)", whose parentheses are not in the Base64 alphabet and so cannot be
// mistaken for an encoding.
std::string encode(const std::string &bytes, const char *prefix = nullptr)
{
    char *text = dwosrv::Base64Encode(bytes.data(), bytes.size(), prefix);
    if (!text)
        return "(null)";
    std::string result(text);
    dwosrv::FreeMemory(text);
    return result;
}

// Decodes through the two-call form: size query, then into a buffer of that size.
bool decode(const std::string &text, std::string *bytes)
{
    size_t needed = 0;
    // The query has no buffer, so text that holds data returns -1 and sets the needed size. The
    // return value alone does not tell that case from bad input.
    const int query = dwosrv::Base64Decode(nullptr, 0, &needed, text.data(), text.size());
    // Success with a size of 0 means valid text that decodes to nothing, such as "" or only line
    // breaks.
    if (query == 0 && needed == 0) {
        bytes->clear();
        return true;
    }
    // A failure that leaves the size at 0 means the text itself was refused.
    if (needed == 0)
        return false;
    std::string out(needed, '\0');
    size_t length = 0;
    if (dwosrv::Base64Decode(&out[0], out.size(), &length, text.data(), text.size()) != 0)
        return false;
    // Cut to the length that the second call reports, so the result does not depend on the first
    // call's size being exact.
    out.resize(length);
    *bytes = out;
    return true;
}

struct Vector
{
    const char *plain;
    const char *encoded;
};

// GoogleTest finds this overload by argument type and prints the plain text instead of the raw
// bytes of the struct.
void PrintTo(const Vector &v, std::ostream *os)
{
    *os << '"' << v.plain << '"';
}

class Rfc4648 : public testing::TestWithParam<Vector> {};

TEST_P(Rfc4648, EncodeAndDecode)
{
    const std::string plain = GetParam().plain;
    // The two directions differ for empty input: encoding no bytes gives a null pointer, while
    // decoding "" succeeds with no bytes.
    if (plain.empty()) {
        EXPECT_EQ(encode(plain), "(null)");
    } else {
        EXPECT_EQ(encode(plain), GetParam().encoded);
    }
    std::string back;
    ASSERT_TRUE(decode(GetParam().encoded, &back));
    EXPECT_EQ(back, plain);
}

// The rows cover each padding length. For "f", the bits 01100110 split into 011001 and 10 filled
// up with zeros, that is 25 and 32, or "Zg", and "==" completes the group.
INSTANTIATE_TEST_SUITE_P(Section10, Rfc4648,
                         testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                         Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                         Vector{"fooba", "Zm9vYmE="},
                                         Vector{"foobar", "Zm9vYmFy"}));

struct DecodeRule
{
    const char *text;
    bool valid;
    // Compared only when valid is true, and as a C string, so the expected bytes cannot contain a
    // NUL.
    const char *bytes;
};

void PrintTo(const DecodeRule &r, std::ostream *os)
{
    // Line breaks are shown as escapes, which keeps a failure message on one line.
    for (const char *p = r.text; *p; ++p)
        *os << (*p == '\n' ? "\\n" : *p == '\r' ? "\\r" : std::string(1, *p));
}

class Base64DecodeRules : public testing::TestWithParam<DecodeRule> {};

TEST_P(Base64DecodeRules, Table)
{
    std::string bytes;
    const bool valid = decode(GetParam().text, &bytes);
    ASSERT_EQ(valid, GetParam().valid) << GetParam().text;
    if (valid) {
        EXPECT_EQ(bytes, GetParam().bytes);
    }
}

// In these rows blanks are accepted only before a line break or the end of the text, and a CR only
// before an LF. Nothing but blanks and line breaks may follow padding. "QUJ=" leaves two spare
// bits that are not zero, and they are dropped without an error.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64DecodeRules,
    testing::Values(DecodeRule{"QQ==", true, "A"}, DecodeRule{"QQ", true, ""},
                    DecodeRule{"QUJDRA", true, "ABC"}, // a final incomplete group gives nothing
                    DecodeRule{"Q Q==", false, ""}, DecodeRule{"QQ== ", true, "A"},
                    DecodeRule{"QUJD  \nRA==", true, "ABCD"}, DecodeRule{"QU\r\nJD", true, "ABC"},
                    DecodeRule{"QU\rJD", false, ""}, DecodeRule{"\n\n  ", true, ""},
                    DecodeRule{"   ", true, ""}, DecodeRule{"Q===", false, ""},
                    DecodeRule{"QQ=A", false, ""}, DecodeRule{"QQ==QQ==", false, ""},
                    DecodeRule{"QUJ=", true, "AB"}, DecodeRule{"QU*D", false, ""},
                    DecodeRule{"Q\nQ\n=\n=\n", true, "A"}, DecodeRule{" QQ==", false, ""}));

TEST(Base64, BufferTooSmallReportsNeededLength)
{
    char one[1];
    size_t length = 0;
    // "Zm9v" holds three bytes, so one byte of room is too little. The call fails but still
    // reports 3, which lets a caller allocate and try again.
    EXPECT_EQ(dwosrv::Base64Decode(one, 1, &length, "Zm9v", 4), -1);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(dwosrv::Base64Decode(nullptr, 0, &length, "Zm9v", 4), -1);
    EXPECT_EQ(length, 3u);
    // The same return value with a length of 0 means a bad character, so no larger buffer would
    // help.
    EXPECT_EQ(dwosrv::Base64Decode(one, 1, &length, "Z*9v", 4), -1);
    EXPECT_EQ(length, 0u);
}

TEST(Base64, PrefixAndAllocForm)
{
    // The prefix is put in front as it stands; only the bytes after it are encoded.
    EXPECT_EQ(encode("user:pass", "Basic "), "Basic dXNlcjpwYXNz");
    size_t length = 0;
    void *block = dwosrv::Base64DecodeAlloc("Zm9vYg==", 8, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 4u);
    // Comparing as a C string relies on a NUL after the decoded bytes, which the reported length
    // of 4 does not count.
    EXPECT_STREQ(static_cast<char *>(block), "foob");
    dwosrv::FreeMemory(block);
    // Empty and invalid input both give null here, so this form does not tell them apart as
    // Base64Decode does.
    EXPECT_EQ(dwosrv::Base64DecodeAlloc("", 0, &length), nullptr);
    EXPECT_EQ(dwosrv::Base64DecodeAlloc("@@@@", 4, &length), nullptr);
}

TEST(Base64, AgreesWithCoreutilsOnRandomData)
{
    zuvtest::TempDir dir;
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(20261221);
    // Sizes 1 to 3 cover the padding cases. 57 bytes make exactly one line of 76 characters, and
    // 58 make the first text that wraps onto a second line.
    for (size_t size : {1, 2, 3, 57, 58, 59, 1000, 4097}) {
        std::string bytes(size, '\0');
        for (char &c : bytes)
            c = char(random());
        zuvtest::writeFile(dir.file("in"), bytes);
        std::string unwrapped, wrapped;
        // With -w0 the tool adds no line break, not even at the end, so its output can be compared
        // directly.
        ASSERT_EQ(zuvtest::runShell("base64 -w0 " + dir.file("in"), &unwrapped), 0);
        ASSERT_EQ(zuvtest::runShell("base64 " + dir.file("in"), &wrapped), 0);
        EXPECT_EQ(encode(bytes), unwrapped) << size;
        std::string back;
        ASSERT_TRUE(decode(wrapped, &back)) << size; // 76-column lines and a final LF
        EXPECT_EQ(back, bytes) << size;

        // The opposite direction: the tool must read our encoding back to the same bytes.
        zuvtest::writeFile(dir.file("ours"), encode(bytes));
        std::string decoded;
        ASSERT_EQ(zuvtest::runShell("base64 -d " + dir.file("ours") + " > " + dir.file("out"), nullptr), 0);
        EXPECT_EQ(zuvtest::readFile(dir.file("out")), bytes) << size;
    }
}

// --- Credential text -------------------------------------------------------

std::string decodeCredential(const char *encoded)
{
    // Text from the credential functions is released with FreeCredentialText, not with FreeMemory.
    char *plain = dwosrv::DecodeCredentialText(encoded);
    if (!plain)
        return "(null)";
    std::string result(plain);
    dwosrv::FreeCredentialText(plain);
    return result;
}

TEST(CredentialText, RoundTripWithFreshKeys)
{
    char *first = dwosrv::EncodeCredentialText("s3cret password");
    char *second = dwosrv::EncodeCredentialText("s3cret password");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The same password must encode differently each time, because the key bytes are chosen anew
    // and stored with the text.
    EXPECT_STRNE(first, second);
    EXPECT_EQ(decodeCredential(first), "s3cret password");
    EXPECT_EQ(decodeCredential(second), "s3cret password");
    EXPECT_EQ(std::string(first).find("s3cret"), std::string::npos);
    dwosrv::FreeCredentialText(first);
    dwosrv::FreeCredentialText(second);
}

TEST(CredentialText, LayoutMatchesTheSharedChecksum)
{
    char *encoded = dwosrv::EncodeCredentialText("ab");
    ASSERT_NE(encoded, nullptr);
    size_t size = 0;
    auto *raw = static_cast<uint8_t *>(dwosrv::Base64DecodeAlloc(encoded, std::strlen(encoded), &size));
    // Two text bytes, four checksum bytes and four key bytes make 10, so the key starts at offset
    // 6.
    ASSERT_EQ(size, 10u);
    const uint8_t *key = raw + 6;
    // A zero key byte would leave the bytes it is XORed with readable.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(key[i], 0);
    // Offset L+3-k carries key[k % 4].
    uint8_t plain[6];
    // The key runs backwards from the last checksum byte: k = 0 undoes offset 5 with key[0], and k
    // = 5 undoes offset 0 with key[1].
    for (int k = 0; k < 6; ++k)
        plain[5 - k] = raw[5 - k] ^ key[k % 4];
    EXPECT_EQ(plain[0], 'a');
    EXPECT_EQ(plain[1], 'b');
    uint32_t sum = dwosrv::choices::kCredentialChecksumSeed;
    sum = sum * dwosrv::choices::kCredentialChecksumFactor + 'a';
    sum = sum * dwosrv::choices::kCredentialChecksumFactor + 'b';
    // The checksum is stored low byte first. The top byte is widened before the shift so that it
    // cannot run into the sign bit of an int.
    EXPECT_EQ(uint32_t(plain[2] | plain[3] << 8 | plain[4] << 16 | uint32_t(plain[5]) << 24), sum);
    dwosrv::FreeMemory(raw);
    dwosrv::FreeCredentialText(encoded);
}

TEST(CredentialText, AnyChangedTextOrChecksumByteIsRefused)
{
    const std::string secret = "operator:Pa55word";
    char *encoded = dwosrv::EncodeCredentialText(secret.c_str());
    ASSERT_NE(encoded, nullptr);
    size_t size = 0;
    auto *raw = static_cast<uint8_t *>(dwosrv::Base64DecodeAlloc(encoded, std::strlen(encoded), &size));
    ASSERT_EQ(size, secret.size() + 8);
    // The last four bytes are the key and are left out. For this 17-character secret the loop
    // covers offsets 0 to 20, the text and its checksum.
    for (size_t offset = 0; offset < size - 4; ++offset) {
        // The masks change the lowest bit, the highest bit and all bits of the byte.
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            raw[offset] ^= flip;
            char *tampered = dwosrv::Base64Encode(raw, size);
            EXPECT_EQ(decodeCredential(tampered), "(null)") << offset << " " << int(flip);
            dwosrv::FreeMemory(tampered);
            // A second XOR with the same mask restores the byte, so each round changes just one.
            raw[offset] ^= flip;
        }
    }
    // Encoding the restored bytes must still work, which shows that the refusals came from the
    // changed byte and not from the re-encoding.
    char *intact = dwosrv::Base64Encode(raw, size);
    EXPECT_EQ(decodeCredential(intact), secret);
    dwosrv::FreeMemory(intact);
    dwosrv::FreeMemory(raw);
    dwosrv::FreeCredentialText(encoded);
}

TEST(CredentialText, RefusesEmptyShortAndInvalidInput)
{
    EXPECT_EQ(dwosrv::EncodeCredentialText(""), nullptr);
    EXPECT_EQ(dwosrv::EncodeCredentialText(nullptr), nullptr);
    EXPECT_EQ(decodeCredential(nullptr), "(null)");
    // The shortest valid form, one character with checksum and key, takes 9 bytes.
    EXPECT_EQ(decodeCredential("QUJDREVGRw=="), "(null)"); // 7 bytes
    EXPECT_EQ(decodeCredential("not base64!"), "(null)");
    EXPECT_EQ(decodeCredential(""), "(null)");
    dwosrv::FreeCredentialText(nullptr);
}

} // namespace
