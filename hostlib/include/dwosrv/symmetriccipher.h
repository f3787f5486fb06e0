#pragma once
// AES-256 in CBC (standard padding) or GCM (no additional authenticated data)
// mode, chosen by the key's algorithm.

#include <cstddef>
#include <cstdint>

namespace dwosrv {
namespace crypto {

class SymmetricKey;

class SymmetricCipher
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetKey(const SymmetricKey *key) = 0;
        virtual int Encrypt(const void *input, size_t inputLength, void *output, size_t *outputLength,
                            const void *iv, size_t ivLength) = 0;
        virtual int EncryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength,
                               const void *iv, size_t ivLength, void *tag, size_t tagLength) = 0;
        virtual int Decrypt(const void *input, size_t inputLength, void *output, size_t *outputLength,
                            const void *iv, size_t ivLength) = 0;
        virtual int DecryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength,
                               const void *iv, size_t ivLength, const void *tag, size_t tagLength) = 0;
    };

    // The key is not owned and must outlive the cipher (or the next SetKey).
    explicit SymmetricCipher(const SymmetricKey *key = nullptr);
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher &) = delete;
    SymmetricCipher &operator=(const SymmetricCipher &) = delete;

    int SetKey(const SymmetricKey *key) { return m_impl->SetKey(key); }

    // *outputLength is the output's capacity on entry and the bytes written on
    // return. CBC encryption needs room for one more 16-byte block than the
    // input; the other operations need the input's length. -4 when the mode
    // does not match the key, -20 without a key, -21 for a wrong GCM tag.
    int Encrypt(const void *input, size_t inputLength, void *output, size_t *outputLength,
                const void *iv, size_t ivLength)
    {
        return m_impl->Encrypt(input, inputLength, output, outputLength, iv, ivLength);
    }
    int EncryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength,
                   const void *iv, size_t ivLength, void *tag, size_t tagLength)
    {
        return m_impl->EncryptGCM(input, inputLength, output, outputLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const void *input, size_t inputLength, void *output, size_t *outputLength,
                const void *iv, size_t ivLength)
    {
        return m_impl->Decrypt(input, inputLength, output, outputLength, iv, ivLength);
    }
    int DecryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength,
                   const void *iv, size_t ivLength, const void *tag, size_t tagLength)
    {
        return m_impl->DecryptGCM(input, inputLength, output, outputLength, iv, ivLength, tag, tagLength);
    }

    // Room for a cipher context of the oldest OpenSSL, which has no EVP_CIPHER_CTX_new.
    static constexpr size_t kStorageSize = 320;

private:
    ImplBase *m_impl;
    alignas(std::max_align_t) unsigned char m_storage[kStorageSize];
};

} // namespace crypto
} // namespace dwosrv
