/*
 * Holds the state of one AES-256 cipher: a borrowed key, its mode and an OpenSSL context that is
 * either allocated by OpenSSL or set up in a buffer inside the object. A key has to be set before
 * the cipher calls work.
 */
#pragma once
#include "dwosrv/symmetriccipher.h"
#include "opensslapi.h"

namespace dwosrv {
namespace crypto {

// The whole object, inline buffer included, must fit into SymmetricCipher::kStorageSize.
class SymmetricCipherImpl : public SymmetricCipher::ImplBase
{
public:
    explicit SymmetricCipherImpl(const SymmetricKey *key);
    ~SymmetricCipherImpl() override;

    int SetKey(const SymmetricKey *key) override;
    int Encrypt(const void *input, size_t inputLength, void *output, size_t *outputLength, const void *iv,
                size_t ivLength) override;
    int EncryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength, const void *iv,
                   size_t ivLength, void *tag, size_t tagLength) override;
    int Decrypt(const void *input, size_t inputLength, void *output, size_t *outputLength, const void *iv,
                size_t ivLength) override;
    int DecryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength, const void *iv,
                   size_t ivLength, const void *tag, size_t tagLength) override;

private:
    struct Request
    {
        bool encrypt;
        bool gcm;
        const void *input;
        size_t inputLength;
        void *output;
        // In: the capacity of output. Out: the number of bytes written.
        size_t *outputLength;
        const void *iv;
        size_t ivLength;
        void *tag; // GCM: written on encryption, read on decryption
        size_t tagLength;
    };

    void FreeContext();
    int Check(const Request &request) const;
    int Run(const Request &request);
    int Fail(const char *step, int result);

    // Not owned; non-null only while m_context is ready.
    const SymmetricKey *m_key = nullptr;
    bool m_gcm = false;
    // Null means that there is nothing to free, so FreeContext may be called repeatedly.
    EVP_CIPHER_CTX *m_context = nullptr;
    bool m_contextInline = false; // m_inlineContext used with EVP_CIPHER_CTX_init
    // A 1.0-era EVP_CIPHER_CTX lives here when EVP_CIPHER_CTX_new is missing.
    alignas(16) unsigned char m_inlineContext[256];
};

} // namespace crypto
} // namespace dwosrv
