// labels: unit
// Package signatures made with the openssl CLI: keys from genrsa in both PEM
// forms, signatures from dgst -sha512 -sign over marker, payload and content.
#include "global.h"
#include "opensslfunctions.h"

#include "support/logcapture.h"
#include "support/tempdir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

namespace {

using zuvtest::TempDir;

// The explicit length keeps the closing NUL in the string: eight letters and the NUL make 9 bytes.
// Built from the literal alone, the string would stop before the NUL and the marker would be one
// byte short.
const std::string kMarker("DWOIMAGE\0", 9);
// 32 * 1024 * 1024 bytes. sign() cuts the content at this count, and
// FileLongerThanTheSignedSpanFails expects the same number spelled out in a log message, so the
// two have to change together.
constexpr size_t kCovered = 33554432;

// The same seed gives the same bytes in each run, because the standard fixes the output of
// mt19937. A failure can therefore be repeated, and different seeds keep the payload and the
// contents apart.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// An ASSERT returns from this function alone: after a failed command the calling test is marked as
// failed but goes on. Stderr is merged into the output so that the failure message shows what the
// tool complained about.
void run(const std::string &command)
{
    std::string output;
    ASSERT_EQ(zuvtest::runShell(command + " 2>&1", &output), 0) << command << "\n" << output;
}

// A test writes the content, lets sign() make the header for it, joins header and signed part with
// writeSignatureFile() and asks verify() for the answer. The key pair is made once per suite and
// shared, while m_dir is new for each test, so the fixed file names in it do not clash between
// tests.
class SignatureTest : public ::testing::Test
{
protected:
    // MarkerOffsetTest inherits this, so it runs again for that suite and makes a fresh key pair
    // in the same static member, which TearDownTestSuite() has emptied in between.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        s_keys = std::make_unique<TempDir>();
        run("openssl genrsa -out " + key("private.pem") + " 2048");
        // The two public files hold the same key: -pubout writes the SubjectPublicKeyInfo form,
        // -RSAPublicKey_out the bare PKCS#1 form. verify() has to be told which of them it gets.
        run("openssl rsa -in " + key("private.pem") + " -pubout -out " + key("spki.pem"));
        run("openssl rsa -in " + key("private.pem") + " -RSAPublicKey_out -out " + key("pkcs1.pem"));
    }
    static void TearDownTestSuite() { s_keys.reset(); }

    static std::string key(const std::string &name) { return s_keys->file(name); }

    // Signs signedPart followed by the covered part of the content file and
    // writes a signature file whose header puts the marker at markerOffset
    // (when the header text is shorter than that, it is padded).
    std::string sign(const std::string &signedPart, const std::string &content,
                     size_t markerOffset = 0)
    {
        // The signed message is signedPart first and the content after it. This write starts the
        // file afresh and the head command below appends to it, so the order of the two steps
        // matters.
        zuvtest::writeFile(m_dir.file("message"), signedPart);
        // A content file shorter than kCovered goes in whole; from a longer one head takes the
        // first 33554432 bytes.
        run("head -c " + std::to_string(kCovered) + " " + content + " >> " + m_dir.file("message"));
        run("openssl dgst -sha512 -sign " + key("private.pem") + " -out " + m_dir.file("sig") + " " +
            m_dir.file("message"));
        std::string base64;
        EXPECT_EQ(zuvtest::runShell("base64 -w 64 " + m_dir.file("sig"), &base64), 0);
        // A 2048-bit signature has 256 bytes, which are 344 base64 characters: five lines of 64
        // and one of 24. The tool ends the last line with a newline too, so the next field starts
        // on a line of its own.
        std::string header = "Component: test.zip\nSignature: " + base64 + "Fingerprint Length: 64\n";
        // Unpadded, the header has 404 bytes, so an offset of 992 adds 588 '#' characters. A
        // header that is already long enough stays as it is, which is why the default of 0 means
        // no padding.
        if (header.size() < markerOffset)
            header += std::string(markerOffset - header.size(), '#');
        return header;
    }

    // The path is the same in each call, so a second call within a test replaces the earlier
    // signature file.
    std::string writeSignatureFile(const std::string &header, const std::string &signedPart)
    {
        const std::string path = m_dir.file("content.sig");
        zuvtest::writeFile(path, header + signedPart);
        return path;
    }

    std::string writeContent(const std::string &bytes)
    {
        const std::string path = m_dir.file("content");
        zuvtest::writeFile(path, bytes);
        return path;
    }

    // The last argument tells which PEM form publicKey has: true for SubjectPublicKeyInfo, false
    // for PKCS#1.
    static bool verify(const std::string &content, const std::string &signature,
                       const std::string &publicKey, bool subjectPublicKeyInfo = true)
    {
        return CGlobal::verifyHasSignature(QString::fromStdString(content),
                                           QString::fromStdString(signature),
                                           QString::fromStdString(publicKey), subjectPublicKeyInfo);
    }

    TempDir m_dir;
    // Marker (9 bytes), text (25 bytes) and 3000 random bytes. Tests that flip a byte at index 50
    // or 100 thus hit the random part and leave the marker alone.
    const std::string m_signedPart = kMarker + "payload of the component\n" + randomBytes(3000, 1);

private:
    static std::unique_ptr<TempDir> s_keys;
};

std::unique_ptr<TempDir> SignatureTest::s_keys;

TEST_F(SignatureTest, GoodSignatureVerifiesWithEitherKeyForm)
{
    const std::string content = writeContent(randomBytes(50000, 2));
    const std::string signature = writeSignatureFile(sign(m_signedPart, content), m_signedPart);
    EXPECT_TRUE(verify(content, signature, key("spki.pem"), true));
    EXPECT_TRUE(verify(content, signature, key("pkcs1.pem"), false));
}

TEST_F(SignatureTest, WrongKeyFormFails)
{
    const std::string content = writeContent("content");
    const std::string signature = writeSignatureFile(sign(m_signedPart, content), m_signedPart);
    // The signature is good in all three calls, so each refusal comes from the key file not having
    // the announced form.
    EXPECT_FALSE(verify(content, signature, key("spki.pem"), false));
    EXPECT_FALSE(verify(content, signature, key("pkcs1.pem"), true));
    // The private key belongs to the same pair, but its PEM label is not that of a public key.
    EXPECT_FALSE(verify(content, signature, key("private.pem"), true));
}

TEST_F(SignatureTest, OtherKeyFails)
{
    const std::string content = writeContent("content");
    const std::string signature = writeSignatureFile(sign(m_signedPart, content), m_signedPart);
    // A second, unrelated pair in the right PEM form: the files are intact and only the key does
    // not belong to the signature.
    run("openssl genrsa -out " + m_dir.file("other.pem") + " 2048");
    run("openssl rsa -in " + m_dir.file("other.pem") + " -pubout -out " + m_dir.file("other.pub"));
    EXPECT_FALSE(verify(content, signature, m_dir.file("other.pub")));
}

TEST_F(SignatureTest, TamperedPayloadContentOrSignatureFails)
{
    const std::string bytes = randomBytes(20000, 3);
    const std::string content = writeContent(bytes);
    const std::string header = sign(m_signedPart, content);

    std::string payload = m_signedPart;
    payload[100] = static_cast<char>(payload[100] ^ 1);
    // The header still carries the signature made over the unchanged payload, so one flipped bit
    // is enough for a refusal.
    EXPECT_FALSE(verify(content, writeSignatureFile(header, payload), key("spki.pem")));

    const std::string signature = writeSignatureFile(header, m_signedPart);
    std::string changed = bytes;
    // The last of the 20000 bytes, which shows that the hash reaches the end of the content.
    changed[19999] = static_cast<char>(changed[19999] ^ 0x80);
    zuvtest::writeFile(content, changed);
    EXPECT_FALSE(verify(content, signature, key("spki.pem")));
    zuvtest::writeFile(content, bytes);
    // With the old bytes back the same signature file verifies, so the refusal above came from the
    // changed byte and not from the files being rewritten.
    EXPECT_TRUE(verify(content, signature, key("spki.pem")));

    std::string forged = header;
    // "Signature: " has 11 characters, so 20 lands on the tenth character of the base64 text.
    // Swapping in 'A' or 'B' changes the value and keeps it valid base64: the check has to fail on
    // the signature itself, not on decoding.
    const size_t at = forged.find("Signature: ") + 20;
    forged[at] = forged[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verify(content, writeSignatureFile(forged, m_signedPart), key("spki.pem")));
}

class MarkerOffsetTest : public SignatureTest, public ::testing::WithParamInterface<size_t>
{
};

// The signature file is read in pieces of 1000 bytes.
TEST_P(MarkerOffsetTest, MarkerIsFoundWhereverItLies)
{
    const std::string content = writeContent(randomBytes(100, 4));
    const std::string header = sign(m_signedPart, content, GetParam());
    // Were the unpadded header longer than the parameter, the marker would lie somewhere else and
    // the test would no longer check the offset it names.
    ASSERT_EQ(header.size(), GetParam());
    EXPECT_TRUE(verify(content, writeSignatureFile(header, m_signedPart), key("spki.pem")));
}

// The marker has 9 bytes. At 992 its letters fill the first piece and the NUL opens the second; at
// 999 a single letter lies in the first piece; at 1000 the marker starts the second piece; at 1991
// it ends exactly with byte 1999; at 1996 it is split again, 4 bytes to 5.
INSTANTIATE_TEST_SUITE_P(AroundTheReadBoundary, MarkerOffsetTest,
                         ::testing::Values(992u, 995u, 996u, 999u, 1000u, 1001u, 1991u, 1996u));

TEST_F(SignatureTest, WithoutMarkerOnlyTheContentIsCovered)
{
    const std::string content = writeContent(randomBytes(5000, 5));
    // With an empty signed part the message is the content alone, and the signature file written
    // next has no marker either.
    const std::string header = sign(std::string(), content);
    EXPECT_TRUE(verify(content, writeSignatureFile(header, std::string()), key("spki.pem")));
    // The reverse case: this signature covers the signed part, but the file leaves it out, so
    // dropping the payload does not go unnoticed.
    const std::string signedHeader = sign(m_signedPart, content);
    EXPECT_FALSE(verify(content, writeSignatureFile(signedHeader, std::string()), key("spki.pem")));
}

TEST_F(SignatureTest, MissingFilesFail)
{
    const std::string content = writeContent("content");
    const std::string signature = writeSignatureFile(sign(m_signedPart, content), m_signedPart);
    // Capturing starts after the signing, so the log holds what the three calls below write. Each
    // missing file has a message of its own, which shows that each call failed for the intended
    // reason.
    zuvtest::GlobalLogCapture log;
    EXPECT_FALSE(verify(content, signature, m_dir.file("no-such.pem")));
    EXPECT_FALSE(verify(content, m_dir.file("no-such.sig"), key("spki.pem")));
    EXPECT_FALSE(verify(m_dir.file("no-such"), signature, key("spki.pem")));
    const std::string logged = log.entries();
    EXPECT_NE(logged.find("Unable to find QMX.rsa public key file"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Error opening the hash signature file at "), std::string::npos) << logged;
    EXPECT_NE(logged.find("Error in opening "), std::string::npos) << logged;
}

TEST_F(SignatureTest, HeaderWithoutSignatureFieldsFails)
{
    const std::string content = writeContent("content");
    sign(m_signedPart, content);
    // Three incomplete headers, each followed by the usual marker and payload: no signature field,
    // no fingerprint length, and no header at all, which puts the marker at offset 0.
    EXPECT_FALSE(verify(content, writeSignatureFile("Fingerprint Length: 64\n", m_signedPart),
                        key("spki.pem")));
    EXPECT_FALSE(verify(content, writeSignatureFile("Signature: AAAA\n", m_signedPart), key("spki.pem")));
    EXPECT_FALSE(verify(content, writeSignatureFile(std::string(), m_signedPart), key("spki.pem")));
}

// The signature covers at most the first 32 MiB: a file of exactly that size
// verifies whole, one byte more leaves a tail nobody checked and fails.
TEST_F(SignatureTest, FileLongerThanTheSignedSpanFails)
{
    std::string bytes = randomBytes(kCovered, 6);
    const std::string content = writeContent(bytes);
    const std::string signature = writeSignatureFile(sign(m_signedPart, content), m_signedPart);
    EXPECT_TRUE(verify(content, signature, key("spki.pem")));

    // The last covered byte. The log line expected below shows that the mismatch is found by the
    // final digest step and not by the length check.
    bytes[kCovered - 1] = static_cast<char>(bytes[kCovered - 1] ^ 1);
    zuvtest::writeFile(content, bytes);
    {
        // This capture ends with its block, before the one for the longer file begins, so the
        // messages of the two refusals do not mix.
        zuvtest::GlobalLogCapture log;
        EXPECT_FALSE(verify(content, signature, key("spki.pem")));
        EXPECT_NE(log.entries().find("EVP_DigestVerifyFinal failure"), std::string::npos) << log.entries();
    }
    // A second XOR undoes the first. The leading 32 MiB match the signature again, so the 8 MiB
    // appended next are the sole reason for the refusal.
    bytes[kCovered - 1] = static_cast<char>(bytes[kCovered - 1] ^ 1);
    bytes += randomBytes(8 << 20, 7);
    zuvtest::writeFile(content, bytes);
    zuvtest::GlobalLogCapture log;
    EXPECT_FALSE(verify(content, signature, key("spki.pem")));
    EXPECT_NE(log.entries().find("ERROR"), std::string::npos) << log.entries();
    EXPECT_NE(log.entries().find(" is longer than the 33554432 bytes its signature covers"),
              std::string::npos)
        << log.entries();
}

// Libraries without EVP_DigestVerifyInit verify through EVP_DigestInit_ex and
// EVP_VerifyFinal; the system library has both families, so switch by hand.
TEST_F(SignatureTest, OlderVerificationFamilyGivesTheSameAnswers)
{
    const std::string content = writeContent(randomBytes(10000, 7));
    const std::string header = sign(m_signedPart, content);
    const std::string signature = writeSignatureFile(header, m_signedPart);

    // These pointers are global to the process. The current values are kept so that they can be
    // put back for the tests that run afterwards.
    const auto verifyInit = g_OpenSSL_fptr_EVP_DigestVerifyInit;
    const auto verifyFinal = g_OpenSSL_fptr_EVP_DigestVerifyFinal;
    g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_DigestInit_ex = reinterpret_cast<decltype(g_OpenSSL_fptr_EVP_DigestInit_ex)>(
        dlsym(g_cryptoLibraryHandle, "EVP_DigestInit_ex"));
    g_OpenSSL_fptr_EVP_VerifyFinal = reinterpret_cast<decltype(g_OpenSSL_fptr_EVP_VerifyFinal)>(
        dlsym(g_cryptoLibraryHandle, "EVP_VerifyFinal"));
    ASSERT_NE(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    ASSERT_NE(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);

    // The answers are stored first and compared after the pointers are back in place.
    const bool good = verify(content, signature, key("spki.pem"));
    std::string payload = m_signedPart;
    payload[50] = static_cast<char>(payload[50] ^ 4);
    std::string logged;
    bool tampered = true;
    {
        zuvtest::GlobalLogCapture log;
        tampered = verify(content, writeSignatureFile(header, payload), key("spki.pem"));
        logged = log.entries();
    }

    g_OpenSSL_fptr_EVP_DigestVerifyInit = verifyInit;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = verifyFinal;
    g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    EXPECT_TRUE(good);
    EXPECT_FALSE(tampered);
    // This message names the older function, which proves that the switch took effect; the two
    // answers alone would look the same with the newer family.
    EXPECT_NE(logged.find("EVP_VerifyFinal failure"), std::string::npos) << logged;
}

} // namespace
