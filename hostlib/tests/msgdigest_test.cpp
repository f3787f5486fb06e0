// labels: unit
// Digests and HMACs against the published NIST CAVP and RFC 4231 vectors.
#include "dwosrv/crypto.h"
#include "dwosrv/msgdigest.h"
#include "support/cryptotestkit.h"

#include <gtest/gtest.h>

using namespace dwosrv::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

// Runs Initialize() once before the first test of each suite built on this fixture. The two vector
// suites derive from it and the plain tests use it directly, so in one process Initialize() runs
// several times and has to return 0 on each call.
class DigestTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Initialize(), 0); }
};

struct VectorFile
{
    // Relative to the vector directory: the tests pass it through cryptotest::vectorPath.
    const char *path;
    uint32_t algorithm;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VectorFile. Without it a failure would show the parameter as raw bytes.
void PrintTo(const VectorFile &file, std::ostream *os) { *os << file.path; }

class ShortMessageVectors : public DigestTest, public testing::WithParamInterface<VectorFile>
{
};

TEST_P(ShortMessageVectors, EveryMessageDigestsToTheListedValue)
{
    auto records = cryptotest::readVectorFile(cryptotest::vectorPath(GetParam().path));
    // Guards against a file that parses to few or no records, with which the loop below would pass
    // without testing much.
    ASSERT_GT(records.size(), 60u);
    for (const auto &record : records) {
        Bytes message = fromHex(record.field("Msg"));
        // Len counts bits, so Len = 24 keeps 3 bytes. The record with Len = 0 still lists a
        // placeholder byte "00" in Msg, and the resize drops it to give the empty message.
        message.resize(std::stoul(record.field("Len")) / 8);
        // Room for the longest digest here, SHA-512. A shorter one fills only the front, so the
        // comparison takes its length from the listed value, such as 20 bytes for SHA-1.
        Bytes digest(64);
        ASSERT_EQ(ComputeDigest(GetParam().algorithm, message.data(), message.size(), digest.data(), digest.size()), 0);
        Bytes expected = fromHex(record.field("MD"));
        EXPECT_EQ(toHex(digest.data(), expected.size()), record.field("MD")) << "Len = " << record.field("Len");
    }
}

INSTANTIATE_TEST_SUITE_P(Cavp, ShortMessageVectors,
                         testing::Values(VectorFile{"hashes/SHA1/SHA1ShortMsg.rsp", kAlgSha1},
                                         VectorFile{"hashes/SHA2/SHA256ShortMsg.rsp", kAlgSha256},
                                         VectorFile{"hashes/SHA2/SHA384ShortMsg.rsp", kAlgSha384},
                                         VectorFile{"hashes/SHA2/SHA512ShortMsg.rsp", kAlgSha512}));

class Rfc4231Vectors : public DigestTest, public testing::WithParamInterface<VectorFile>
{
};

// Test cases 1-4, 6 and 7 from the file (it leaves out the truncation case 5).
TEST_P(Rfc4231Vectors, EveryCaseMacsToTheListedValue)
{
    auto records = cryptotest::readVectorFile(cryptotest::vectorPath(GetParam().path));
    // An exact count, so a record lost in parsing fails the test instead of going unchecked.
    ASSERT_EQ(records.size(), 6u);
    for (const auto &record : records) {
        Bytes key = fromHex(record.field("Key"));
        Bytes message = fromHex(record.field("Msg"));
        Bytes mac(64);
        // The long-key cases have 131 bytes of key, more than the 128-byte block of SHA-384 and
        // SHA-512, so they also cover the step that hashes the key first.
        ASSERT_EQ(ComputeDigest(GetParam().algorithm, message.data(), message.size(), mac.data(), mac.size(),
                                key.data(), key.size()),
                  0);
        Bytes expected = fromHex(record.field("MD"));
        EXPECT_EQ(toHex(mac.data(), expected.size()), record.field("MD")) << "Msg = " << record.field("Msg");
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc4231, Rfc4231Vectors,
                         testing::Values(VectorFile{"HMAC/rfc-4231-sha384.txt", kAlgHmacSha384},
                                         VectorFile{"HMAC/rfc-4231-sha512.txt", kAlgHmacSha512}));

// RFC 4231 test case 5: the MAC truncated to 128 bits.
TEST_F(DigestTest, Rfc4231TruncatedCase)
{
    Bytes key(20, 0x0c);
    std::string message = "Test With Truncation";
    struct Case
    {
        uint32_t algorithm;
        // 32 hex digits, which are the 16 bytes compared below.
        const char *prefix;
    } cases[] = {{kAlgHmacSha384, "3abf34c3503b2a23a46efc619baef897"},
                 {kAlgHmacSha512, "415fad6271580a531d4179bc891d87a6"}};
    for (const Case &c : cases) {
        Bytes mac(64);
        // ComputeDigest is asked for the whole MAC; the truncation is only in the comparison.
        ASSERT_EQ(ComputeDigest(c.algorithm, message.data(), message.size(), mac.data(), mac.size(), key.data(),
                                key.size()),
                  0);
        EXPECT_EQ(toHex(mac.data(), 16), c.prefix);
    }
}

TEST_F(DigestTest, IncrementalUpdatesGiveTheOneShotDigest)
{
    std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    MsgDigest digest(kAlgSha256);
    ASSERT_EQ(digest.Size(), 32u);
    // One byte a call makes the context collect its blocks across updates. The 56 bytes plus one
    // padding byte and the 8-byte length come to 65, one more than a block, so Finish has to
    // process a second block.
    for (char c : text)
        ASSERT_EQ(digest.Update(&c, 1), 0);
    Bytes out(32);
    ASSERT_EQ(digest.Finish(out.data(), out.size()), 0);
    EXPECT_EQ(toHex(out), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A finished context is spent.
    EXPECT_EQ(digest.Update("x", 1), -20);
}

TEST_F(DigestTest, FinishNeedsRoomForTheWholeDigest)
{
    MsgDigest digest(kAlgSha384);
    unsigned char out[48];
    // One byte short is refused before the context is spent: the same object still finishes with
    // 48 bytes of room.
    EXPECT_EQ(digest.Finish(out, 47), -18);
    EXPECT_EQ(digest.Finish(out, 48), 0);
}

TEST_F(DigestTest, UnknownAlgorithmLeavesAnUnusableObject)
{
    // The constructor returns no result, so the failure shows afterwards as size 0 and as -19 from
    // Update and Finish, distinct from the -20 of a finished context.
    for (uint32_t algorithm : {0u, kAlgAes256Gcm, kAlgMd5, 0x01000003u, 0x00E00002u}) {
        MsgDigest digest(algorithm);
        unsigned char out[64];
        EXPECT_EQ(digest.Size(), 0u);
        EXPECT_EQ(digest.Update("a", 1), -19) << std::hex << algorithm;
        EXPECT_EQ(digest.Finish(out, sizeof out), -19);
    }
}

// The HMAC variant byte only matters when a key is given: a key of length 0
// gives the plain digest.
TEST_F(DigestTest, KeyLengthSelectsHmac)
{
    unsigned char plain[32], keyless[32], keyed[32];
    ASSERT_EQ(ComputeDigest(kAlgSha256, "abc", 3, plain, sizeof plain), 0);
    // The key pointer is not null here, so it is the length 0 that selects the plain digest.
    ASSERT_EQ(ComputeDigest(kAlgHmacSha256, "abc", 3, keyless, sizeof keyless, "k", 0), 0);
    ASSERT_EQ(ComputeDigest(kAlgSha256, "abc", 3, keyed, sizeof keyed, "k", 1), 0);
    EXPECT_EQ(toHex(plain, 32), toHex(keyless, 32));
    EXPECT_NE(toHex(plain, 32), toHex(keyed, 32));
}

TEST_F(DigestTest, RandomBytesAreFreshEachCall)
{
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(RandomBytes(a, sizeof a), 0);
    ASSERT_EQ(RandomBytes(b, sizeof b), 0);
    EXPECT_NE(toHex(a, 32), toHex(b, 32));
    // The buffers start zeroed, so this catches a call that reports success without writing
    // anything.
    EXPECT_NE(toHex(a, 32), std::string(64, '0'));
}

} // namespace
