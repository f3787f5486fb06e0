// labels: unit
// AES-256 GCM against NIST CAVP vectors and CBC against SP 800-38A and the
// openssl CLI.
#include "dwosrv/crypto.h"
#include "dwosrv/symmetriccipher.h"
#include "dwosrv/symmetrickey.h"
#include "support/cryptotestkit.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace dwosrv::crypto;
using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

class CipherTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Initialize(), 0); }

    static void setKey(SymmetricKey &key, const Bytes &bytes) { ASSERT_EQ(key.SetBytes(bytes.data(), bytes.size()), 0); }
};

// The channel uses 96-bit IVs and no additional authenticated data, so only
// those entries apply.
bool channelShaped(const cryptotest::VectorRecord &record)
{
    return record.section.at("IVlen") == "96" && record.section.at("AADlen") == "0";
}

TEST_F(CipherTest, GcmEncryptionMatchesCavpVectors)
{
    auto records = cryptotest::readVectorFile(cryptotest::vectorPath("ciphers/AES/GCM/gcmEncryptExtIV256.rsp"));
    SymmetricKey key(kAlgAes256Gcm);
    SymmetricCipher cipher;
    size_t checked = 0;
    for (const auto &record : records) {
        if (!channelShaped(record))
            continue;
        setKey(key, fromHex(record.field("Key")));
        ASSERT_EQ(cipher.SetKey(&key), 0);
        Bytes iv = fromHex(record.field("IV")), plain = fromHex(record.field("PT"));
        Bytes expectedTag = fromHex(record.field("Tag"));
        Bytes out(plain.size() + 1), tag(expectedTag.size());
        size_t outLength = out.size();
        ASSERT_EQ(cipher.EncryptGCM(plain.data(), plain.size(), out.data(), &outLength, iv.data(), iv.size(),
                                    tag.data(), tag.size()),
                  0);
        ASSERT_EQ(outLength, plain.size());
        EXPECT_EQ(toHex(out.data(), outLength), record.field("CT")) << "Count = " << record.field("Count");
        EXPECT_EQ(toHex(tag), record.field("Tag")) << "Count = " << record.field("Count");
        ++checked;
    }
    EXPECT_GT(checked, 400u);
}

TEST_F(CipherTest, GcmDecryptionMatchesCavpVectorsAndRefusesTheFailEntries)
{
    auto records = cryptotest::readVectorFile(cryptotest::vectorPath("ciphers/AES/GCM/gcmDecrypt256.rsp"));
    SymmetricKey key(kAlgAes256Gcm);
    SymmetricCipher cipher;
    size_t passes = 0, failures = 0;
    for (const auto &record : records) {
        if (!channelShaped(record))
            continue;
        setKey(key, fromHex(record.field("Key")));
        ASSERT_EQ(cipher.SetKey(&key), 0);
        Bytes iv = fromHex(record.field("IV")), cipherText = fromHex(record.field("CT"));
        Bytes tag = fromHex(record.field("Tag"));
        Bytes out(cipherText.size() + 1);
        size_t outLength = out.size();
        int result = cipher.DecryptGCM(cipherText.data(), cipherText.size(), out.data(), &outLength, iv.data(),
                                       iv.size(), tag.data(), tag.size());
        if (record.fail) {
            EXPECT_EQ(result, -21) << "Count = " << record.field("Count");
            EXPECT_EQ(outLength, 0u);
            ++failures;
        } else {
            ASSERT_EQ(result, 0) << "Count = " << record.field("Count");
            EXPECT_EQ(toHex(out.data(), outLength), record.field("PT")) << "Count = " << record.field("Count");
            ++passes;
        }
    }
    EXPECT_GT(passes, 100u);
    EXPECT_GT(failures, 100u);
}

TEST_F(CipherTest, GcmTagWithOneFlippedBitIsRefused)
{
    SymmetricKey key(kAlgAes256Gcm);
    ASSERT_EQ(key.Generate(), 0);
    SymmetricCipher cipher(&key);
    const std::string plain = "session payload";
    unsigned char iv[12] = {1, 2, 3}, tag[16], sealed[32], opened[32];
    size_t sealedLength = sizeof sealed;
    ASSERT_EQ(cipher.EncryptGCM(plain.data(), plain.size(), sealed, &sealedLength, iv, sizeof iv, tag, sizeof tag), 0);
    size_t openedLength = sizeof opened;
    ASSERT_EQ(cipher.DecryptGCM(sealed, sealedLength, opened, &openedLength, iv, sizeof iv, tag, sizeof tag), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(opened), openedLength), plain);
    tag[7] ^= 0x10;
    openedLength = sizeof opened;
    EXPECT_EQ(cipher.DecryptGCM(sealed, sealedLength, opened, &openedLength, iv, sizeof iv, tag, sizeof tag), -21);
    tag[7] ^= 0x10;
    sealed[0] ^= 0x01;
    openedLength = sizeof opened;
    EXPECT_EQ(cipher.DecryptGCM(sealed, sealedLength, opened, &openedLength, iv, sizeof iv, tag, sizeof tag), -21);
}

// SP 800-38A F.2.5 / F.2.6 (CBC-AES256); the last block is the standard padding.
const char kCbcKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
const char kCbcPlain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCbcCipher[] = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                          "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

TEST_F(CipherTest, CbcMatchesSp800_38aBlocks)
{
    SymmetricKey key(kAlgAes256Cbc);
    setKey(key, fromHex(kCbcKey));
    SymmetricCipher cipher(&key);
    Bytes iv = fromHex(kCbcIv), plain = fromHex(kCbcPlain);
    Bytes sealed(plain.size() + 16);
    size_t sealedLength = sealed.size();
    ASSERT_EQ(cipher.Encrypt(plain.data(), plain.size(), sealed.data(), &sealedLength, iv.data(), iv.size()), 0);
    ASSERT_EQ(sealedLength, plain.size() + 16);
    EXPECT_EQ(toHex(sealed.data(), plain.size()), kCbcCipher);
    Bytes opened(sealedLength);
    size_t openedLength = opened.size();
    ASSERT_EQ(cipher.Decrypt(sealed.data(), sealedLength, opened.data(), &openedLength, iv.data(), iv.size()), 0);
    EXPECT_EQ(toHex(opened.data(), openedLength), kCbcPlain);
}

// Lengths around the block size against `openssl enc`, both ways.
TEST_F(CipherTest, CbcPaddingAgreesWithOpensslEnc)
{
    zuvtest::TempDir dir;
    SymmetricKey key(kAlgAes256Cbc);
    setKey(key, fromHex(kCbcKey));
    SymmetricCipher cipher(&key);
    Bytes iv = fromHex(kCbcIv);
    for (size_t length : {0, 1, 15, 16, 17, 31, 33}) {
        std::string plain(length, 'p');
        zuvtest::writeFile(dir.file("plain"), plain);
        ASSERT_EQ(cryptotest::run("openssl enc -aes-256-cbc -K " + std::string(kCbcKey) + " -iv " + kCbcIv + " -in "
                                  + dir.file("plain") + " -out " + dir.file("sealed")),
                  0);
        std::string expected = zuvtest::readFile(dir.file("sealed"));
        Bytes sealed(length + 16);
        size_t sealedLength = sealed.size();
        ASSERT_EQ(cipher.Encrypt(plain.data(), plain.size(), sealed.data(), &sealedLength, iv.data(), iv.size()), 0);
        EXPECT_EQ(toHex(sealed.data(), sealedLength), toHex(expected.data(), expected.size())) << length;
        Bytes opened(expected.size());
        size_t openedLength = opened.size();
        ASSERT_EQ(cipher.Decrypt(expected.data(), expected.size(), opened.data(), &openedLength, iv.data(), iv.size()),
                  0);
        EXPECT_EQ(std::string(opened.begin(), opened.begin() + openedLength), plain) << length;
    }
}

TEST_F(CipherTest, CbcWithWrongKeyFailsOnPadding)
{
    SymmetricKey key(kAlgAes256Cbc), other(kAlgAes256Cbc);
    setKey(key, fromHex(kCbcKey));
    // A fixed wrong key whose last decrypted block is not valid padding.
    setKey(other, Bytes(32, 0x11));
    SymmetricCipher cipher(&key), wrong(&other);
    Bytes iv = fromHex(kCbcIv), plain = fromHex(kCbcPlain);
    Bytes sealed(plain.size() + 16), opened(plain.size() + 16);
    size_t sealedLength = sealed.size();
    ASSERT_EQ(cipher.Encrypt(plain.data(), plain.size(), sealed.data(), &sealedLength, iv.data(), iv.size()), 0);
    size_t openedLength = opened.size();
    EXPECT_EQ(wrong.Decrypt(sealed.data(), sealedLength, opened.data(), &openedLength, iv.data(), iv.size()), -1);
}

TEST_F(CipherTest, ModeMustMatchTheKey)
{
    SymmetricKey cbc(kAlgAes256Cbc), gcm(kAlgAes256Gcm);
    SymmetricCipher cbcCipher(&cbc), gcmCipher(&gcm), noKey;
    unsigned char in[16] = {}, out[32], iv[16] = {}, tag[16];
    size_t outLength = sizeof out;
    EXPECT_EQ(cbcCipher.EncryptGCM(in, 16, out, &outLength, iv, 12, tag, 16), -4);
    EXPECT_EQ(cbcCipher.DecryptGCM(in, 16, out, &outLength, iv, 12, tag, 16), -4);
    EXPECT_EQ(gcmCipher.Encrypt(in, 16, out, &outLength, iv, 16), -4);
    EXPECT_EQ(gcmCipher.Decrypt(in, 16, out, &outLength, iv, 16), -4);
    EXPECT_EQ(noKey.Encrypt(in, 16, out, &outLength, iv, 16), -20);
    EXPECT_EQ(noKey.EncryptGCM(in, 16, out, &outLength, iv, 12, tag, 16), -20);
}

// OpenSSL writes without knowing the caller's sizes; every size is checked first.
TEST_F(CipherTest, SizesAreCheckedBeforeOpensslRuns)
{
    SymmetricKey cbc(kAlgAes256Cbc), gcm(kAlgAes256Gcm);
    SymmetricCipher cbcCipher(&cbc), gcmCipher(&gcm);
    unsigned char in[32] = {}, out[48], iv[16] = {}, tag[16];
    size_t outLength = 32; // CBC of 32 bytes needs 48
    EXPECT_EQ(cbcCipher.Encrypt(in, 32, out, &outLength, iv, 16), -18);
    outLength = sizeof out;
    EXPECT_EQ(cbcCipher.Encrypt(in, 32, out, &outLength, iv, 8), -17);
    outLength = 31;
    EXPECT_EQ(gcmCipher.EncryptGCM(in, 32, out, &outLength, iv, 12, tag, 16), -18);
    outLength = sizeof out;
    EXPECT_EQ(gcmCipher.EncryptGCM(in, 32, out, &outLength, iv, 12, tag, 17), -17);
    EXPECT_EQ(gcmCipher.EncryptGCM(in, 32, out, &outLength, iv, 0, tag, 16), -17);
}

TEST_F(CipherTest, KeyRefusesWrongSizesAndAlgorithms)
{
    SymmetricKey key(kAlgAes256Gcm);
    EXPECT_EQ(key.KeySize(), 32u);
    unsigned char bytes[33] = {};
    EXPECT_EQ(key.SetBytes(bytes, 31), -17);
    EXPECT_EQ(key.GetBytes(bytes, 31), -18);
    EXPECT_EQ(key.SetAlgorithm(0x02000103), -19); // 64 bytes would not fit
    EXPECT_EQ(key.Algorithm(), kAlgAes256Gcm);
    SymmetricKey unset;
    EXPECT_EQ(unset.Generate(), -20);
    SymmetricCipher cipher;
    EXPECT_EQ(cipher.SetKey(&unset), -19);
}

} // namespace
