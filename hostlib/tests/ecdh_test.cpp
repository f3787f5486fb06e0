// labels: unit
// ECDH on P-384 and the channel key derivation, cross-checked with the openssl CLI.
#include "dwosrv/crypto.h"
#include "dwosrv/ecdh.h"
#include "dwosrv/implementationchoices.h"
#include "dwosrv/symmetrickey.h"
#include "support/cryptotestkit.h"
#include "support/tempdir.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace dwosrv::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

// SubjectPublicKeyInfo of an uncompressed P-384 point, ahead of the 97 point bytes.
const char kP384SpkiPrefix[] = "3076301006072a8648ce3d020106052b81040022036200";

class EcdhTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Initialize(), 0); }

    // A new key pair for each test, so secrets differ from run to run and are compared with
    // openssl's result, not with constants.
    void SetUp() override
    {
        ASSERT_EQ(ecdh.SetCurve(kAlgEcP384), 0);
        ASSERT_EQ(ecdh.GenerateKey(), 0);
    }

    // A peer key made by openssl; returns its public point (uncompressed).
    Bytes makePeer()
    {
        // The private half stays in peer.pem because opensslSecret needs it; makePeer therefore
        // has to run first.
        cryptotest::run("openssl ecparam -name secp384r1 -genkey -noout -out " + dir.file("peer.pem"));
        cryptotest::run("openssl pkey -in " + dir.file("peer.pem") + " -pubout -outform DER -out "
                        + dir.file("peer.der"));
        std::string der = zuvtest::readFile(dir.file("peer.der"));
        // The point ends the DER structure: one byte 0x04, then 48 bytes of X and 48 of Y, 97 in
        // all.
        return Bytes(der.end() - 97, der.end());
    }

    Bytes ownPoint()
    {
        Bytes point(97);
        // The length goes in as the room available and comes back as the size written.
        size_t length = point.size();
        EXPECT_EQ(ecdh.GetPublicKey(point.data(), &length), 0);
        EXPECT_EQ(length, 97u);
        return point;
    }

    // The shared secret as `openssl pkeyutl -derive` computes it from the peer's side.
    Bytes opensslSecret()
    {
        // openssl wants the peer key as a DER structure, not as a bare point. The 23 prefix bytes
        // plus 97 point bytes make the 120 that the header (0x30 0x76) announces.
        Bytes spki = fromHex(kP384SpkiPrefix);
        Bytes point = ownPoint();
        spki.insert(spki.end(), point.begin(), point.end());
        zuvtest::writeFile(dir.file("own.der"), std::string(spki.begin(), spki.end()));
        cryptotest::run("openssl pkeyutl -derive -inkey " + dir.file("peer.pem") + " -peerkey " + dir.file("own.der")
                        + " -peerform DER -out " + dir.file("secret"));
        std::string secret = zuvtest::readFile(dir.file("secret"));
        return Bytes(secret.begin(), secret.end());
    }

    zuvtest::TempDir dir;
    ECDH ecdh;
};

TEST_F(EcdhTest, SharedSecretMatchesOpensslDerive)
{
    Bytes peer = makePeer();
    ASSERT_EQ(ecdh.SetPeerKey(peer.data(), peer.size()), 0);
    ASSERT_EQ(ecdh.ComputeSecret(), 0);
    Bytes secret = opensslSecret();
    // The secret is the X coordinate alone, 384 bits or 48 bytes. kDeriveCopy puts its first 32
    // bytes into the AES-256 key.
    ASSERT_EQ(secret.size(), 48u);
    SymmetricKey copy(kAlgAes256Gcm);
    ASSERT_EQ(ecdh.DeriveKey(kDeriveCopy, &copy), 0);
    EXPECT_EQ(toHex(copy.KeyPointer(), 32), toHex(secret.data(), 32));
}

TEST_F(EcdhTest, CompressedPeerPointGivesTheSameSecret)
{
    Bytes peer = makePeer();
    // The compressed form is one prefix byte and the 48 bytes of X.
    Bytes compressed(peer.begin(), peer.begin() + 49);
    // The prefix carries the parity of Y, whose lowest bit sits in the last byte of the point:
    // 0x03 for odd, 0x02 for even.
    compressed[0] = (peer.back() & 1) ? 0x03 : 0x02;
    ASSERT_EQ(ecdh.SetPeerKey(compressed.data(), compressed.size()), 0);
    ASSERT_EQ(ecdh.ComputeSecret(), 0);
    SymmetricKey copy(kAlgAes256Gcm);
    ASSERT_EQ(ecdh.DeriveKey(kDeriveCopy, &copy), 0);
    EXPECT_EQ(toHex(copy.KeyPointer(), 32), toHex(opensslSecret().data(), 32));
}

// The session key from the secret, recomputed with `openssl dgst` and `openssl mac`.
TEST_F(EcdhTest, ChannelKeyMatchesOpensslComputation)
{
    Bytes peer = makePeer();
    ASSERT_EQ(ecdh.SetPeerKey(peer.data(), peer.size()), 0);
    ASSERT_EQ(ecdh.ComputeSecret(), 0);
    SymmetricKey key(kAlgAes256Gcm);
    ASSERT_EQ(ecdh.DeriveKey(kDeriveChannelKey, &key), 0);

    opensslSecret(); // writes dir/secret
    std::string digest;
    ASSERT_EQ(zuvtest::runShell("openssl dgst -sha384 -binary " + dir.file("secret") + " | xxd -p | tr -d '\\n'",
                                &digest),
              0);
    // 48 bytes of SHA-384 as hex digits.
    ASSERT_EQ(digest.size(), 96u);
    std::string input;
    // The counter 1 in little-endian order. The explicit length is needed because the literal
    // contains zero bytes, which would otherwise end it early.
    input += std::string("\x01\x00\x00\x00", 4);
    input += dwosrv::choices::kChannelKdfLabel;
    input += std::string(1, '\0');
    input += dwosrv::choices::kChannelKdfContext;
    input += std::string("\x00\x02\x00\x00", 4); // 512 bits
    // 4 bytes of counter, 1 zero byte and 4 of length leave 22 for label and context together.
    ASSERT_EQ(input.size(), 31u);
    zuvtest::writeFile(dir.file("input"), input);
    std::string mac;
    // The MAC key is the 48-byte digest followed by 32 hex zeros, which is 16 zero bytes, so 64
    // bytes in total.
    ASSERT_EQ(zuvtest::runShell("openssl mac -digest SHA512 -macopt hexkey:" + digest + std::string(32, '0') + " -in "
                                    + dir.file("input") + " HMAC",
                                &mac),
              0);
    // HMAC-SHA512 yields 64 bytes; the session key is the first 32 of them, which is 64 hex
    // digits. They are lowered in case because openssl prints capitals.
    std::string expected = mac.substr(0, 64);
    for (char &c : expected)
        c = static_cast<char>(tolower(c));
    EXPECT_EQ(toHex(key.KeyPointer(), 32), expected);
}

TEST_F(EcdhTest, StepsOutOfOrderAreRefused)
{
    ECDH fresh;
    unsigned char point[97];
    size_t length = sizeof point;
    EXPECT_EQ(fresh.SetCurve(0x01008006), -1); // not P-384
    EXPECT_EQ(fresh.SetCurve(kAlgAes256Gcm), -1);
    // The rejected SetCurve calls have left the object without a curve, so each later step reports
    // -20, the code for a wrong order.
    EXPECT_EQ(fresh.GenerateKey(), -20);
    EXPECT_EQ(fresh.SetPeerKey(point, sizeof point), -20);
    EXPECT_EQ(fresh.GetPublicKey(point, &length), -20);
    EXPECT_EQ(fresh.ComputeSecret(), -20);
    SymmetricKey key(kAlgAes256Gcm);
    EXPECT_EQ(fresh.DeriveKey(kDeriveCopy, &key), -20);

    EXPECT_EQ(ecdh.GenerateKey(), -20); // a key pair exists
    EXPECT_EQ(ecdh.ComputeSecret(), -20); // no peer yet
    Bytes peer = makePeer();
    ASSERT_EQ(ecdh.SetPeerKey(peer.data(), peer.size()), 0);
    // A peer key can be set once; even the identical key is refused the second time.
    EXPECT_EQ(ecdh.SetPeerKey(peer.data(), peer.size()), -20);
    EXPECT_EQ(ecdh.DeriveKey(kDeriveCopy, &key), -20); // no secret yet
}

TEST_F(EcdhTest, DerivationChecksMethodAndKeySize)
{
    Bytes peer = makePeer();
    ASSERT_EQ(ecdh.SetPeerKey(peer.data(), peer.size()), 0);
    ASSERT_EQ(ecdh.ComputeSecret(), 0);
    SymmetricKey shortKey(0x00800103); // 16 bytes
    ASSERT_EQ(shortKey.KeySize(), 16u);
    // The channel key does not fit a 16-byte key and gives -17. The copy that follows succeeds, so
    // the failed attempt has not used up the secret.
    EXPECT_EQ(ecdh.DeriveKey(kDeriveChannelKey, &shortKey), -17);
    EXPECT_EQ(ecdh.DeriveKey(kDeriveCopy, &shortKey), 0);
    SymmetricKey key(kAlgAes256Gcm);
    // 0x300 is not a known derivation method.
    EXPECT_EQ(ecdh.DeriveKey(0x300, &key), -19);
}

TEST_F(EcdhTest, PublicKeyNeedsRoomForTheWholePoint)
{
    unsigned char point[97];
    // One byte less than the point needs.
    size_t length = 96;
    EXPECT_EQ(ecdh.GetPublicKey(point, &length), -18);
    // Set anew, so the second call does not depend on what the failed one left in length.
    length = sizeof point;
    EXPECT_EQ(ecdh.GetPublicKey(point, &length), 0);
    EXPECT_EQ(point[0], 0x04);
}

TEST_F(EcdhTest, PointsOffTheCurveAreRefused)
{
    Bytes peer = makePeer();
    // Byte 60 lies in Y, which starts at byte 49. X fits just two values of Y, and those differ in
    // parity; this flip keeps the parity, so the result cannot be the other valid point.
    peer[60] ^= 0x01;
    EXPECT_EQ(ecdh.SetPeerKey(peer.data(), peer.size()), -1);
    // 96 bytes match neither the uncompressed size of 97 nor the compressed size of 49.
    Bytes truncated(peer.begin(), peer.begin() + 96);
    EXPECT_EQ(ecdh.SetPeerKey(truncated.data(), truncated.size()), -1);
    // Refused points are not kept, so the object still has no peer key.
    EXPECT_EQ(ecdh.ComputeSecret(), -20);
}

} // namespace
