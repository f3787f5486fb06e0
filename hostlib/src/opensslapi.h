/*
 * Builds one table of function pointers, g_ssl, from two macro lists of OpenSSL functions, and
 * supplies the types and control numbers needed to call through it. A row holds the name used in
 * code, a second name for libraries that export it differently, and the signature, so the lists
 * are the one place to edit when a function is added. Callers first make sure IsReady() holds;
 * after that required slots can be called directly, while optional ones need a null test. The
 * numbers in ossl stand in for OpenSSL macros, which have no symbol to look up.
 */
#pragma once
// The OpenSSL entry points the host library calls, resolved at run time by
// dwosrv::crypto::Initialize. The library never links OpenSSL, so it must not
// include OpenSSL's function headers either: several of them turn these names
// into macros (EVP_MD_size, SSL_library_init, ...) and the table would no
// longer match. The opaque types below are spelled like OpenSSL's own, so a
// unit may still include <openssl/types.h> beside this header.

#include <cstddef>
#include <cstdint>

// These types stay incomplete: the code holds pointers to them and never reads a field or takes a
// size, so struct layouts that differ between OpenSSL releases do not matter.
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct bignum_ctx BN_CTX;
typedef struct engine_st ENGINE;
typedef struct evp_cipher_st EVP_CIPHER;
// The optional list has both ways to prepare one: init and cleanup on existing storage, or new and
// free, with reset for reuse. Code must stay with the pair it began with.
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_md_st EVP_MD;
// OpenSSL 1.0 makes it with EVP_MD_CTX_create, 1.1 and later with EVP_MD_CTX_new. Both pairs are
// optional slots, and a context has to be released by the partner of the call that made it.
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
// OpenSSL 1.0 initializes one in storage the caller provides, while 1.1 allocates it with
// HMAC_CTX_new. As the type is incomplete here, the older way needs raw storage of sufficient size
// and alignment.
typedef struct hmac_ctx_st HMAC_CTX;
typedef struct rsa_st RSA;
typedef struct ec_key_st EC_KEY;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct x509_st X509;
typedef struct X509_name_st X509_NAME;
typedef struct x509_store_st X509_STORE;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct X509_VERIFY_PARAM_st X509_VERIFY_PARAM;
typedef struct PKCS12_st PKCS12;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
// Comes from TLS_client_method in 1.1 and later or SSLv23_client_method in 1.0. It is a static
// table inside OpenSSL and is not freed.
typedef struct ssl_method_st SSL_METHOD;
// Needed for the signature of OPENSSL_init_ssl, which exists from 1.1 on.
typedef struct ossl_init_settings_st OPENSSL_INIT_SETTINGS;
// Declared in the global namespace before the lists name it, since inside dwosrv::crypto the bare
// name would otherwise be unknown. PublicKeyImpl passes null wherever a signature asks for it.
struct stack_st_X509;

namespace dwosrv {
namespace crypto {

using PemPasswordCallback = int (*)(char *buf, int size, int rwflag, void *userdata);
using VerifyCallback = int (*)(int ok, X509_STORE_CTX *ctx);
using EcdhKdf = void *(*)(const void *in, size_t inlen, void *out, size_t *outlen);

// X(name, newer name or nullptr, return type, parameter list)
#define ZUV_OPENSSL_REQUIRED(X) \
    X(RAND_bytes, nullptr, int, (unsigned char *, int)) \
    X(BIO_s_mem, nullptr, const BIO_METHOD *, (void)) \
    X(BIO_f_buffer, nullptr, const BIO_METHOD *, (void)) \
    X(BIO_new, nullptr, BIO *, (const BIO_METHOD *)) \
    X(BIO_push, nullptr, BIO *, (BIO *, BIO *)) \
    X(BIO_new_mem_buf, nullptr, BIO *, (const void *, int)) \
    X(BIO_new_connect, nullptr, BIO *, (const char *)) \
    X(BIO_new_ssl_connect, nullptr, BIO *, (SSL_CTX *)) \
    X(BIO_ssl_shutdown, nullptr, void, (BIO *)) \
    X(BIO_ctrl, nullptr, long, (BIO *, int, long, void *)) \
    X(BIO_read, nullptr, int, (BIO *, void *, int)) \
    X(BIO_write, nullptr, int, (BIO *, const void *, int)) \
    X(BIO_gets, nullptr, int, (BIO *, char *, int)) \
    X(BIO_puts, nullptr, int, (BIO *, const char *)) \
    X(BIO_free, nullptr, int, (BIO *)) \
    X(BIO_free_all, nullptr, void, (BIO *)) \
    X(EVP_MD_size, "EVP_MD_get_size", int, (const EVP_MD *)) \
    X(EVP_DigestVerifyInit, nullptr, int, (EVP_MD_CTX *, EVP_PKEY_CTX **, const EVP_MD *, ENGINE *, EVP_PKEY *)) \
    X(EVP_DigestUpdate, nullptr, int, (EVP_MD_CTX *, const void *, size_t)) \
    X(EVP_DigestVerifyFinal, nullptr, int, (EVP_MD_CTX *, const unsigned char *, size_t)) \
    X(EVP_DigestInit_ex, nullptr, int, (EVP_MD_CTX *, const EVP_MD *, ENGINE *)) \
    X(EVP_DigestFinal_ex, nullptr, int, (EVP_MD_CTX *, unsigned char *, unsigned int *)) \
    X(EVP_md5, nullptr, const EVP_MD *, (void)) \
    X(EVP_sha1, nullptr, const EVP_MD *, (void)) \
    X(EVP_sha256, nullptr, const EVP_MD *, (void)) \
    X(EVP_sha384, nullptr, const EVP_MD *, (void)) \
    X(EVP_sha512, nullptr, const EVP_MD *, (void)) \
    X(HMAC_Init_ex, nullptr, int, (HMAC_CTX *, const void *, int, const EVP_MD *, ENGINE *)) \
    X(HMAC_Update, nullptr, int, (HMAC_CTX *, const unsigned char *, size_t)) \
    X(HMAC_Final, nullptr, int, (HMAC_CTX *, unsigned char *, unsigned int *)) \
    X(EVP_CIPHER_CTX_ctrl, nullptr, int, (EVP_CIPHER_CTX *, int, int, void *)) \
    X(EVP_CipherInit_ex, nullptr, int, (EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *, const unsigned char *, const unsigned char *, int)) \
    X(EVP_CipherUpdate, nullptr, int, (EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int)) \
    X(EVP_CipherFinal_ex, nullptr, int, (EVP_CIPHER_CTX *, unsigned char *, int *)) \
    X(EVP_des_cbc, nullptr, const EVP_CIPHER *, (void)) \
    X(EVP_des_ede_cbc, nullptr, const EVP_CIPHER *, (void)) \
    X(EVP_des_ede3_cbc, nullptr, const EVP_CIPHER *, (void)) \
    X(EVP_aes_256_cbc, nullptr, const EVP_CIPHER *, (void)) \
    X(EVP_aes_256_gcm, nullptr, const EVP_CIPHER *, (void)) \
    X(PEM_read_bio_X509, nullptr, X509 *, (BIO *, X509 **, PemPasswordCallback, void *)) \
    X(d2i_X509, nullptr, X509 *, (X509 **, const unsigned char **, long)) \
    X(i2d_X509, nullptr, int, (X509 *, unsigned char **)) \
    X(X509_get_pubkey, nullptr, EVP_PKEY *, (X509 *)) \
    X(X509_free, nullptr, void, (X509 *)) \
    X(PEM_read_bio_PrivateKey, nullptr, EVP_PKEY *, (BIO *, EVP_PKEY **, PemPasswordCallback, void *)) \
    X(d2i_PKCS8PrivateKey_bio, nullptr, EVP_PKEY *, (BIO *, EVP_PKEY **, PemPasswordCallback, void *)) \
    X(d2i_PKCS12_bio, nullptr, PKCS12 *, (BIO *, PKCS12 **)) \
    X(PKCS12_parse, nullptr, int, (PKCS12 *, const char *, EVP_PKEY **, X509 **, stack_st_X509 **)) \
    X(PKCS12_free, nullptr, void, (PKCS12 *)) \
    X(EVP_PKEY_CTX_new, nullptr, EVP_PKEY_CTX *, (EVP_PKEY *, ENGINE *)) \
    X(EVP_PKEY_CTX_free, nullptr, void, (EVP_PKEY_CTX *)) \
    X(EVP_PKEY_free, nullptr, void, (EVP_PKEY *)) \
    X(EVP_PKEY_CTX_ctrl, nullptr, int, (EVP_PKEY_CTX *, int, int, int, int, void *)) \
    X(EVP_PKEY_size, "EVP_PKEY_get_size", int, (const EVP_PKEY *)) \
    X(EVP_PKEY_get1_RSA, nullptr, RSA *, (EVP_PKEY *)) \
    X(EVP_PKEY_get1_EC_KEY, nullptr, EC_KEY *, (EVP_PKEY *)) \
    X(EVP_PKEY_encrypt_init, nullptr, int, (EVP_PKEY_CTX *)) \
    X(EVP_PKEY_encrypt, nullptr, int, (EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t)) \
    X(EVP_PKEY_decrypt_init, nullptr, int, (EVP_PKEY_CTX *)) \
    X(EVP_PKEY_decrypt, nullptr, int, (EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t)) \
    X(EVP_PKEY_sign_init, nullptr, int, (EVP_PKEY_CTX *)) \
    X(EVP_PKEY_sign, nullptr, int, (EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t)) \
    X(EVP_PKEY_verify_init, nullptr, int, (EVP_PKEY_CTX *)) \
    X(EVP_PKEY_verify, nullptr, int, (EVP_PKEY_CTX *, const unsigned char *, size_t, const unsigned char *, size_t)) \
    X(RSA_free, nullptr, void, (RSA *)) \
    X(RSA_size, nullptr, int, (const RSA *)) \
    X(EC_KEY_new_by_curve_name, nullptr, EC_KEY *, (int)) \
    X(EC_KEY_free, nullptr, void, (EC_KEY *)) \
    X(EC_KEY_get0_group, nullptr, const EC_GROUP *, (const EC_KEY *)) \
    X(EC_KEY_get0_public_key, nullptr, const EC_POINT *, (const EC_KEY *)) \
    X(EC_KEY_generate_key, nullptr, int, (EC_KEY *)) \
    X(EC_POINT_new, nullptr, EC_POINT *, (const EC_GROUP *)) \
    X(EC_POINT_free, nullptr, void, (EC_POINT *)) \
    X(EC_POINT_oct2point, nullptr, int, (const EC_GROUP *, EC_POINT *, const unsigned char *, size_t, BN_CTX *)) \
    X(EC_POINT_point2oct, nullptr, size_t, (const EC_GROUP *, const EC_POINT *, int, unsigned char *, size_t, BN_CTX *)) \
    X(EC_GROUP_get_degree, nullptr, int, (const EC_GROUP *)) \
    X(EC_GROUP_get_curve_name, nullptr, int, (const EC_GROUP *)) \
    X(ECDH_compute_key, nullptr, int, (void *, size_t, const EC_POINT *, const EC_KEY *, EcdhKdf)) \
    X(ERR_get_error, nullptr, unsigned long, (void)) \
    X(ERR_error_string_n, nullptr, void, (unsigned long, char *, size_t)) \
    X(SSL_CTX_new, nullptr, SSL_CTX *, (const SSL_METHOD *)) \
    X(SSL_CTX_ctrl, nullptr, long, (SSL_CTX *, int, long, void *)) \
    X(SSL_CTX_set_cipher_list, nullptr, int, (SSL_CTX *, const char *)) \
    X(SSL_CTX_set_verify, nullptr, void, (SSL_CTX *, int, VerifyCallback)) \
    X(SSL_CTX_set_verify_depth, nullptr, void, (SSL_CTX *, int)) \
    X(SSL_CTX_free, nullptr, void, (SSL_CTX *)) \
    X(SSL_new, nullptr, SSL *, (SSL_CTX *)) \
    X(SSL_get_error, nullptr, int, (const SSL *, int)) \
    X(SSL_ctrl, nullptr, long, (SSL *, int, long, void *)) \
    X(SSL_use_certificate, nullptr, int, (SSL *, X509 *)) \
    X(SSL_use_PrivateKey, nullptr, int, (SSL *, EVP_PKEY *)) \
    X(SSL_connect, nullptr, int, (SSL *)) \
    X(SSL_get_peer_certificate, "SSL_get1_peer_certificate", X509 *, (const SSL *)) \
    X(SSL_get_verify_result, nullptr, long, (const SSL *)) \
    X(SSL_read, nullptr, int, (SSL *, void *, int)) \
    X(SSL_write, nullptr, int, (SSL *, const void *, int)) \
    X(SSL_shutdown, nullptr, int, (SSL *)) \
    X(SSL_set_connect_state, nullptr, void, (SSL *)) \
    X(SSL_free, nullptr, void, (SSL *))

// A missing one leaves its slot null; its users check.
#define ZUV_OPENSSL_OPTIONAL(X) \
    X(EVP_MD_CTX_create, nullptr, EVP_MD_CTX *, (void)) \
    X(EVP_MD_CTX_destroy, nullptr, void, (EVP_MD_CTX *)) \
    X(EVP_MD_CTX_new, nullptr, EVP_MD_CTX *, (void)) \
    X(EVP_MD_CTX_free, nullptr, void, (EVP_MD_CTX *)) \
    X(HMAC_CTX_init, nullptr, void, (HMAC_CTX *)) \
    X(HMAC_CTX_cleanup, nullptr, void, (HMAC_CTX *)) \
    X(HMAC_CTX_new, nullptr, HMAC_CTX *, (void)) \
    X(HMAC_CTX_free, nullptr, void, (HMAC_CTX *)) \
    X(EVP_CIPHER_CTX_init, nullptr, void, (EVP_CIPHER_CTX *)) \
    X(EVP_CIPHER_CTX_cleanup, nullptr, int, (EVP_CIPHER_CTX *)) \
    X(EVP_CIPHER_CTX_new, nullptr, EVP_CIPHER_CTX *, (void)) \
    X(EVP_CIPHER_CTX_free, nullptr, void, (EVP_CIPHER_CTX *)) \
    X(EVP_CIPHER_CTX_reset, nullptr, int, (EVP_CIPHER_CTX *)) \
    X(X509_get_signature_nid, nullptr, int, (const X509 *)) \
    X(X509_check_private_key, nullptr, int, (const X509 *, const EVP_PKEY *)) \
    X(EVP_PKEY_check, nullptr, int, (EVP_PKEY_CTX *)) \
    X(X509_get_issuer_name, nullptr, X509_NAME *, (const X509 *)) \
    X(X509_get_subject_name, nullptr, X509_NAME *, (const X509 *)) \
    X(X509_NAME_print_ex, nullptr, int, (BIO *, const X509_NAME *, int, unsigned long)) \
    X(X509_VERIFY_PARAM_new, nullptr, X509_VERIFY_PARAM *, (void)) \
    X(X509_VERIFY_PARAM_set_flags, nullptr, int, (X509_VERIFY_PARAM *, unsigned long)) \
    X(X509_VERIFY_PARAM_set_purpose, nullptr, int, (X509_VERIFY_PARAM *, int)) \
    X(X509_VERIFY_PARAM_set1_host, nullptr, int, (X509_VERIFY_PARAM *, const char *, size_t)) \
    X(X509_VERIFY_PARAM_set1_ip_asc, nullptr, int, (X509_VERIFY_PARAM *, const char *)) \
    X(X509_VERIFY_PARAM_free, nullptr, void, (X509_VERIFY_PARAM *)) \
    X(X509_STORE_new, nullptr, X509_STORE *, (void)) \
    X(X509_STORE_load_locations, nullptr, int, (X509_STORE *, const char *, const char *)) \
    X(X509_STORE_set_default_paths, nullptr, int, (X509_STORE *)) \
    X(X509_STORE_set1_param, nullptr, int, (X509_STORE *, const X509_VERIFY_PARAM *)) \
    X(X509_STORE_free, nullptr, void, (X509_STORE *)) \
    X(X509_STORE_CTX_new, nullptr, X509_STORE_CTX *, (void)) \
    X(X509_STORE_CTX_init, nullptr, int, (X509_STORE_CTX *, X509_STORE *, X509 *, stack_st_X509 *)) \
    X(X509_STORE_CTX_set0_param, nullptr, void, (X509_STORE_CTX *, X509_VERIFY_PARAM *)) \
    X(X509_verify_cert, nullptr, int, (X509_STORE_CTX *)) \
    X(X509_STORE_CTX_get_error, nullptr, int, (const X509_STORE_CTX *)) \
    X(X509_STORE_CTX_get_error_depth, nullptr, int, (const X509_STORE_CTX *)) \
    X(X509_STORE_CTX_free, nullptr, void, (X509_STORE_CTX *)) \
    X(X509_verify_cert_error_string, nullptr, const char *, (long)) \
    X(OPENSSL_add_all_algorithms_conf, nullptr, void, (void)) \
    X(OPENSSL_add_all_algorithms_noconf, nullptr, void, (void)) \
    X(EVP_add_cipher, nullptr, int, (const EVP_CIPHER *)) \
    X(EVP_add_digest, nullptr, int, (const EVP_MD *)) \
    X(SSLeay_version, nullptr, const char *, (int)) \
    X(OpenSSL_version, nullptr, const char *, (int)) \
    X(OPENSSL_init_ssl, nullptr, int, (uint64_t, const OPENSSL_INIT_SETTINGS *)) \
    X(OPENSSL_config, nullptr, void, (const char *)) \
    X(SSL_library_init, nullptr, int, (void)) \
    X(SSL_load_error_strings, nullptr, void, (void)) \
    X(SSLv23_client_method, nullptr, const SSL_METHOD *, (void)) \
    X(TLS_client_method, nullptr, const SSL_METHOD *, (void)) \
    X(BIO_test_flags, nullptr, int, (const BIO *, int))

// One pointer per entry point; all null until Initialize has loaded the library.
struct OpenSslApi
{
// The row for BIO_free becomes "int(*BIO_free) (BIO *);". The newer name is ignored here: the slot
// keeps the old name even where OpenSSL 3 exports the function as, say, EVP_MD_get_size, so
// callers need no version test.
#define ZUV_OPENSSL_SLOT(name, newer, ret, params) ret(*name) params;
    // Both lists land in the same struct, so moving a row from one to the other leaves the calls
    // compiling but changes whether they need a null test.
    ZUV_OPENSSL_REQUIRED(ZUV_OPENSSL_SLOT)
    ZUV_OPENSSL_OPTIONAL(ZUV_OPENSSL_SLOT)
#undef ZUV_OPENSSL_SLOT
};

// Read-only after a successful Initialize; use it only when IsReady() is true.
extern OpenSslApi g_ssl;
// The import methods of PublicKeyImpl ask this before they touch the table. Its other methods rely
// on a loaded certificate or key, which can't exist without a successful import.
bool IsReady();

// OpenSSL's own numbers that the library passes through the table. They are
// part of OpenSSL's stable interface (the same in 1.0, 1.1 and 3).
namespace ossl {
// BIO_ctrl returns the byte count and stores a pointer into the BIO's own buffer, so the bytes
// must be copied before the BIO is freed, as PrintName does.
constexpr int kBioCtrlInfo = 3;             // BIO_CTRL_INFO: BIO_get_mem_data
// Data can wait inside the BIO chain, already taken off the socket, where a poll on the descriptor
// does not show it.
constexpr int kBioCtrlPending = 10;         // BIO_CTRL_PENDING
// With a BIO_f_buffer in the chain, small writes stay in memory until this is sent; a request that
// is not flushed may never reach the peer.
constexpr int kBioCtrlFlush = 11;           // BIO_CTRL_FLUSH
// The long argument selects the part and the pointer argument carries it as text, the port
// included.
constexpr int kBioSetConnect = 100;         // BIO_C_SET_CONNECT: 0 host name, 1 port
// The same command connects a plain BIO and also runs the handshake on a TLS one. On a
// non-blocking BIO a result of 0 or less may just mean "call again", which the retry flag tells.
constexpr int kBioDoStateMachine = 101;     // BIO_C_DO_STATE_MACHINE: BIO_do_connect/handshake
// Has to be set before the connect begins, or the connect itself blocks and no deadline can
// interrupt it.
constexpr int kBioSetNbio = 102;            // BIO_C_SET_NBIO
// The descriptor still belongs to the BIO: it may be polled or given socket options, but closing
// it is the BIO's task.
constexpr int kBioGetFd = 105;              // BIO_C_GET_FD
// The SSL pointer written through the last argument is borrowed from the BIO chain, so it must not
// go to SSL_free and is dead once the chain is freed.
constexpr int kBioGetSsl = 110;             // BIO_C_GET_SSL
// Set beside the retry flag when the BIO waits for incoming data. TLS may have to read in order to
// finish a write, so the direction to poll comes from this bit and not from the call that was
// made.
constexpr int kBioFlagsRead = 0x01;         // BIO_FLAGS_READ
// After a result of 0 or less, this bit separates "not yet" from a real failure.
constexpr int kBioFlagsShouldRetry = 0x08;  // BIO_FLAGS_SHOULD_RETRY
constexpr int kSslCtrlOptions = 32;         // SSL_CTRL_OPTIONS (1.0; later a no-op)
// The three 1.0 bits add up in the order named: 0x1000000 + 0x2000000 + 0x20000 = 0x3020000. They
// go with kSslCtrlOptions alone.
constexpr long kSslOptions = 0x3020000;     // no SSL 2, no SSL 3, no compression (1.0 values)
// Sent to the SSL object, not the context, and before the handshake, because the name travels in
// the first message. It is meant for DNS names; an IP address does not belong in it.
constexpr int kSslCtrlSetTlsextHostname = 55; // SSL_set_tlsext_host_name
// Goes in the long argument of SSL_ctrl, with the host name as the pointer.
constexpr long kTlsextNametypeHostName = 0; // TLSEXT_NAMETYPE_host_name
// With 0 as the long argument the context takes over the caller's reference to the store, so after
// success the caller must not free it; with 1 the context adds a reference of its own.
constexpr int kSslCtrlSetVerifyCertStore = 106; // SSL_CTX_set0_verify_cert_store
// Makes a client break off the handshake when the chain does not verify. Without it the handshake
// goes on and the outcome is found only through SSL_get_verify_result.
constexpr int kSslVerifyPeer = 0x01;        // SSL_VERIFY_PEER
// SSL_get_verify_result also gives this value when the peer sent no certificate, so it means
// something only together with a certificate that is present.
constexpr long kX509VOk = 0;                // X509_V_OK
// Sent after the cipher is chosen and before the IV is given, because the IV is read with the
// length in force at that moment.
constexpr int kGcmSetIvLength = 0x9;        // EVP_CTRL_GCM_SET_IVLEN
// The tag exists only once EVP_CipherFinal_ex has ended the encryption.
constexpr int kGcmGetTag = 0x10;            // EVP_CTRL_GCM_GET_TAG
// Given before EVP_CipherFinal_ex when decrypting: that call compares the tag, and until it
// succeeds the plaintext from EVP_CipherUpdate is unconfirmed.
constexpr int kGcmSetTag = 0x11;            // EVP_CTRL_GCM_SET_TAG
// The one curve that PublicKeyImpl::ClassifyKey accepts; a certificate on another curve is
// refused.
constexpr int kNidSecp384r1 = 715;          // NID_secp384r1
// The encoding is one byte 0x04 followed by X and Y in full, which for P-384 makes 1 + 48 + 48 =
// 97 bytes.
constexpr int kPointUncompressed = 4;       // POINT_CONVERSION_UNCOMPRESSED
// Limits a control to RSA contexts; SetSignatureRules uses it for the padding and passes -1, any
// type, for the digest.
constexpr int kPkeyRsa = 6;                 // EVP_PKEY_RSA
// The digest is the pointer argument; the integer beside it stays 0.
constexpr int kPkeyCtrlMd = 1;              // EVP_PKEY_CTRL_MD
// The padding mode is the integer argument and the pointer stays null.
constexpr int kPkeyCtrlRsaPadding = 0x1001; // EVP_PKEY_CTRL_RSA_PADDING
constexpr int kRsaPkcs1Padding = 1;         // RSA_PKCS1_PADDING
// PublicKeyImpl compares the printed issuer with a fixed text, so another flag here would change
// the spelling and that comparison would stop matching.
constexpr unsigned long kNamePrintFlags = 0x2031F; // RFC 2253 escapes, ", " between parts
// Two flags in one word: 0x00200000 for the SSL texts and 0x2 for the crypto texts.
constexpr uint64_t kInitLoadErrorStrings = 0x00200002; // OPENSSL_INIT_LOAD_{SSL,CRYPTO}_STRINGS
// Signature algorithm NIDs.
constexpr int kNidMd5WithRsa = 8;
// An RSA or ECDSA number in this list names key kind and digest together; SignatureAlgorithm
// splits it into the two.
constexpr int kNidSha1WithRsa = 65;
constexpr int kNidSha256WithRsa = 668;
constexpr int kNidSha384WithRsa = 669;
constexpr int kNidSha512WithRsa = 670;
constexpr int kNidEcdsaWithSha1 = 416;
constexpr int kNidEcdsaWithSha256 = 794;
constexpr int kNidEcdsaWithSha384 = 795;
constexpr int kNidEcdsaWithSha512 = 796;
// Unlike the others it names no digest, because PSS keeps that in the signature parameters;
// SignatureAlgorithm reports digest 0 for it.
constexpr int kNidRsassaPss = 912;
} // namespace ossl

} // namespace crypto
} // namespace dwosrv
