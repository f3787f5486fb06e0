/*
 * Holds a certificate and its keys as OpenSSL objects and answers the PublicKeyContext::ImplBase
 * interface from them. The private key has its own field beside the public one, and a null pointer
 * is the mark of an absent part. The queries defined inline just read stored fields, so code that
 * changes a handle must keep m_keyType, m_selfSigned and m_default in step with it.
 */
#pragma once
#include "dwosrv/publickeycontext.h"
#include "opensslapi.h"

namespace dwosrv {
namespace crypto {

class PublicKeyImpl : public PublicKeyContext::ImplBase
{
public:
    PublicKeyImpl() = default;
    ~PublicKeyImpl() override;

    int ImportCertificate(const void *data, size_t length, int format) override;
    int ImportNamedCertificate(const char *name) override;
    int UseCardKey() override;
    int ImportPFX(const void *data, size_t length, const char *password, int format) override;
    int ImportPrivateKey(const void *data, size_t length, const char *password, int format) override;
    bool HasCertificate() const override { return m_certificate != nullptr; }
    bool HasPublicKey() const override { return m_publicKey != nullptr; }
    bool HasPrivateKey() const override { return m_privateKey != nullptr; }
    uint32_t KeyType() const override { return m_keyType; }
    int SignatureAlgorithm(uint32_t *kind, uint32_t *digest) const override;
    int ExportCertificate(void *output, size_t *length, int format) const override;
    // Returns the stored pointer without taking a reference. A caller that needs the certificate
    // for longer than this object keeps it must take its own, for example with X509_up_ref.
    X509 *CertificateHandle() const override { return m_certificate; }
    EVP_PKEY *PrivateKeyHandle() const override { return m_privateKey; }
    bool IsSelfSigned() const override { return m_selfSigned; }
    bool IsDefaultCertificate() const override { return m_default; }
    int ValidateCertificate() const override;
    int Encrypt(const void *input, size_t length, void *output, size_t *outputLength) const override;
    int Decrypt(const void *input, size_t length, void *output, size_t *outputLength) const override;
    size_t OutputSize() const override;
    int SignMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length, void *signature,
                      size_t *signatureLength) const override;
    int VerifyMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length, const void *signature,
                        size_t signatureLength) const override;

private:
    int ProcessCertificate(X509 *certificate);
    int ClassifyKey();
    void ReadNames();
    // The init parameter has the signature of OpenSSL's EVP_PKEY_sign_init and
    // EVP_PKEY_encrypt_init, so the caller picks the operation by the function it passes.
    EVP_PKEY_CTX *StartKeyOperation(EVP_PKEY *key, int (*init)(EVP_PKEY_CTX *), const char *component) const;
    // Whether the key's private half belongs to its public half (taken as so
    // when the library has no such check).
    static bool HalvesAgree(EVP_PKEY *key);
    bool SetSignatureRules(EVP_PKEY_CTX *context, const EVP_MD *md, const char *component) const;
    void Clear();

    // The constructor is defaulted, so these initializers alone make a new object empty. A handle
    // without one would start indeterminate and break the null tests above.
    X509 *m_certificate = nullptr;
    bool m_selfSigned = false;
    bool m_default = false;
    uint32_t m_keyType = 0;
    EVP_PKEY *m_publicKey = nullptr;
    RSA *m_rsa = nullptr;       // set for an RSA public key
    EC_KEY *m_ec = nullptr;     // set for an EC public key
    EVP_PKEY *m_privateKey = nullptr;
};

} // namespace crypto
} // namespace dwosrv
