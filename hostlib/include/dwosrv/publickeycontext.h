#pragma once
// One X.509 certificate with its public key and, optionally, the matching
// private key: import (PEM, DER, PKCS#12, PKCS#8), classification, chain
// validation against the host's CA files, RSA encryption, signatures.

#include <cstddef>
#include <cstdint>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace dwosrv {
namespace crypto {

class PublicKeyContext
{
public:
    // Data formats.
    static constexpr int kFormatDetect = 0;
    static constexpr int kFormatDer = 1;
    static constexpr int kFormatPem = 2;

    // Accepted key types (size in bits in bits 16-31, family in bits 0-7).
    static constexpr uint32_t kKeyRsa1024 = 0x04000004;
    static constexpr uint32_t kKeyRsa2048 = 0x08000004;
    static constexpr uint32_t kKeyRsa4096 = 0x10000004;
    static constexpr uint32_t kKeyEcP384 = 0x01808005;

    // Signature kinds reported by SignatureAlgorithm.
    static constexpr uint32_t kSignatureRsa = 4;
    static constexpr uint32_t kSignatureEc = 7;
    static constexpr uint32_t kSignatureRsaPss = 260;

    // CA files that ValidateCertificate trusts besides the system's default paths.
    static constexpr const char *kQmxCaFile = "/etc/qmx-ca.pem";
    static constexpr const char *kBmcCaFile = "/etc/bmc-ca.pem";

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const void *data, size_t length, int format) = 0;
        virtual int ImportNamedCertificate(const char *name) = 0;
        virtual int UseCardKey() = 0;
        virtual int ImportPFX(const void *data, size_t length, const char *password, int format) = 0;
        virtual int ImportPrivateKey(const void *data, size_t length, const char *password, int format) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual uint32_t KeyType() const = 0;
        virtual int SignatureAlgorithm(uint32_t *kind, uint32_t *digest) const = 0;
        virtual int ExportCertificate(void *output, size_t *length, int format) const = 0;
        virtual X509 *CertificateHandle() const = 0;
        virtual EVP_PKEY *PrivateKeyHandle() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual int ValidateCertificate() const = 0;
        virtual int Encrypt(const void *input, size_t length, void *output, size_t *outputLength) const = 0;
        virtual int Decrypt(const void *input, size_t length, void *output, size_t *outputLength) const = 0;
        virtual size_t OutputSize() const = 0;
        virtual int SignMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length,
                                  void *signature, size_t *signatureLength) const = 0;
        virtual int VerifyMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length,
                                    const void *signature, size_t signatureLength) const = 0;
    };

    PublicKeyContext();
    ~PublicKeyContext();
    PublicKeyContext(const PublicKeyContext &) = delete;
    PublicKeyContext &operator=(const PublicKeyContext &) = delete;

    // A certificate (PEM or DER; format 0 detects PEM by "-----BEGIN"). -20 when
    // one is loaded already, -3 when it does not parse, -19 for a key type
    // other than the four above (the context then stays empty).
    int ImportCertificate(const void *data, size_t length, int format = kFormatDetect)
    {
        return m_impl->ImportCertificate(data, length, format);
    }
    int ImportNamedCertificate(const char *name) { return m_impl->ImportNamedCertificate(name); }
    int UseCardKey() { return m_impl->UseCardKey(); }
    // A PKCS#12 file (DER only) with certificate and private key; -20 unless empty.
    int ImportPFX(const void *data, size_t length, const char *password, int format = kFormatDetect)
    {
        return m_impl->ImportPFX(data, length, password, format);
    }
    // The private key of the loaded certificate: PEM (any PEM key, optionally
    // encrypted) or encrypted PKCS#8 DER. -20 without a certificate or when a
    // key is loaded, -3 when it does not parse or match the certificate.
    int ImportPrivateKey(const void *data, size_t length, const char *password, int format = kFormatDetect)
    {
        return m_impl->ImportPrivateKey(data, length, password, format);
    }

    bool HasCertificate() const { return m_impl->HasCertificate(); }
    bool HasPublicKey() const { return m_impl->HasPublicKey(); }
    bool HasPrivateKey() const { return m_impl->HasPrivateKey(); }
    uint32_t KeyType() const { return m_impl->KeyType(); }
    // The certificate's own signature: kind (kSignature*) and digest identifier.
    int SignatureAlgorithm(uint32_t *kind, uint32_t *digest) const { return m_impl->SignatureAlgorithm(kind, digest); }
    // DER only (-3 otherwise); *length is the capacity on entry (-17 when too small).
    int ExportCertificate(void *output, size_t *length, int format = kFormatDer) const
    {
        return m_impl->ExportCertificate(output, length, format);
    }
    // OpenSSL handles for the TLS socket; owned by the context.
    X509 *CertificateHandle() const { return m_impl->CertificateHandle(); }
    EVP_PKEY *PrivateKeyHandle() const { return m_impl->PrivateKeyHandle(); }

    bool IsSelfSigned() const { return m_impl->IsSelfSigned(); }
    // Issued by the management processor's factory-default issuer.
    bool IsDefaultCertificate() const { return m_impl->IsDefaultCertificate(); }
    // 0 when the chain verifies against kQmxCaFile, kBmcCaFile and the system's
    // default CA paths; -26 factory default, -25 self-signed, -27 otherwise.
    int ValidateCertificate() const { return m_impl->ValidateCertificate(); }

    // RSA PKCS#1 v1.5 with the public / private key; *outputLength is the
    // capacity on entry (-18 below OutputSize()) and the result's size on return.
    int Encrypt(const void *input, size_t length, void *output, size_t *outputLength) const
    {
        return m_impl->Encrypt(input, length, output, outputLength);
    }
    int Decrypt(const void *input, size_t length, void *output, size_t *outputLength) const
    {
        return m_impl->Decrypt(input, length, output, outputLength);
    }
    // Largest signature or ciphertext of the public key; 0 without one.
    size_t OutputSize() const { return m_impl->OutputSize(); }
    // Signs a digest computed by the caller (RSA PKCS#1 v1.5 with the digest's
    // DigestInfo, or ECDSA in DER form). -22 when a signature does not verify.
    int SignMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length, void *signature,
                      size_t *signatureLength) const
    {
        return m_impl->SignMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
    }
    int VerifyMsgDigest(uint32_t digestAlgorithm, const void *digest, size_t length, const void *signature,
                        size_t signatureLength) const
    {
        return m_impl->VerifyMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
    }

    static constexpr size_t kStorageSize = 96;

private:
    ImplBase *m_impl;
    alignas(std::max_align_t) unsigned char m_storage[kStorageSize];
};

} // namespace crypto
} // namespace dwosrv
