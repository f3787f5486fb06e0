#pragma once
// The libcrypto functions the common runtime calls, resolved one by one at run
// time by CGlobal::loadOpenSSLLibrary (the program never links libcrypto, so it
// runs with whichever version the system carries). Object types stay opaque;
// their tags are libcrypto's own, so these declarations agree with its headers.

#include <QStringList>
#include <cstddef>
#include <cstdio>

struct aes_key_st;
struct engine_st;
struct evp_cipher_ctx_st;
struct evp_cipher_st;
struct evp_md_ctx_st;
struct evp_md_st;
struct evp_pkey_ctx_st;
struct evp_pkey_st;
struct rsa_st;

using OpenSSLPasswordCallback = int (*)(char *, int, int, void *);

extern void *g_cryptoLibraryHandle;

// Required: a library lacking one of these is not used.
extern int (*g_OpenSSL_fptr_AES_set_decrypt_key)(const unsigned char *, int, aes_key_st *);
extern int (*g_OpenSSL_fptr_AES_set_encrypt_key)(const unsigned char *, int, aes_key_st *);
extern void (*g_OpenSSL_fptr_AES_cbc_encrypt)(const unsigned char *, unsigned char *, size_t,
                                              const aes_key_st *, unsigned char *, int);
extern rsa_st *(*g_OpenSSL_fptr_RSA_new)();
extern rsa_st *(*g_OpenSSL_fptr_PEM_read_RSA_PUBKEY)(FILE *, rsa_st **, OpenSSLPasswordCallback,
                                                     void *);
extern rsa_st *(*g_OpenSSL_fptr_PEM_read_RSAPublicKey)(FILE *, rsa_st **, OpenSSLPasswordCallback,
                                                       void *);
extern evp_pkey_st *(*g_OpenSSL_fptr_EVP_PKEY_new)();
extern int (*g_OpenSSL_fptr_EVP_PKEY_assign)(evp_pkey_st *, int, void *);
// EVP_MD_CTX_create, or EVP_MD_CTX_new where the older name is gone.
extern evp_md_ctx_st *(*g_OpenSSL_fptr_EVP_MD_CTX_create)();
extern const evp_md_st *(*g_OpenSSL_fptr_EVP_sha512)();
extern int (*g_OpenSSL_fptr_EVP_DigestUpdate)(evp_md_ctx_st *, const void *, size_t);
// Callers pick the verification family by which pointers are set.
extern int (*g_OpenSSL_fptr_EVP_DigestVerifyInit)(evp_md_ctx_st *, evp_pkey_ctx_st **,
                                                  const evp_md_st *, engine_st *, evp_pkey_st *);
extern int (*g_OpenSSL_fptr_EVP_DigestVerifyFinal)(evp_md_ctx_st *, const unsigned char *, size_t);
extern int (*g_OpenSSL_fptr_EVP_DigestInit_ex)(evp_md_ctx_st *, const evp_md_st *, engine_st *);
extern int (*g_OpenSSL_fptr_EVP_VerifyFinal)(evp_md_ctx_st *, const unsigned char *, unsigned int,
                                             evp_pkey_st *);
// EVP_CIPHER_CTX_init, or EVP_CIPHER_CTX_reset; the result is not used.
extern void (*g_OpenSSL_fptr_EVP_CIPHER_CTX_init)(evp_cipher_ctx_st *);
// Only resolved beside EVP_CIPHER_CTX_reset; null means the caller provides the storage.
extern evp_cipher_ctx_st *(*g_OpenSSL_fptr_EVP_CIPHER_CTX_new)();
extern int (*g_OpenSSL_fptr_EVP_EncryptInit_ex)(evp_cipher_ctx_st *, const evp_cipher_st *,
                                                engine_st *, const unsigned char *,
                                                const unsigned char *);
extern int (*g_OpenSSL_fptr_EVP_DecryptInit_ex)(evp_cipher_ctx_st *, const evp_cipher_st *,
                                                engine_st *, const unsigned char *,
                                                const unsigned char *);
extern const evp_cipher_st *(*g_OpenSSL_fptr_EVP_aes_256_cbc)();
extern const evp_cipher_st *(*g_OpenSSL_fptr_EVP_aes_128_cbc)();
extern int (*g_OpenSSL_fptr_EVP_EncryptUpdate)(evp_cipher_ctx_st *, unsigned char *, int *,
                                               const unsigned char *, int);
extern int (*g_OpenSSL_fptr_EVP_DecryptUpdate)(evp_cipher_ctx_st *, unsigned char *, int *,
                                               const unsigned char *, int);

// Optional: used when present. Without padding off, newer libraries hold the
// last block of a decryption back for a finishing step these helpers never run;
// the freeing functions keep every operation from leaking its objects.
extern int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding)(evp_cipher_ctx_st *, int);
extern void (*g_OpenSSL_fptr_EVP_CIPHER_CTX_free)(evp_cipher_ctx_st *);
extern int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup)(evp_cipher_ctx_st *);
// EVP_MD_CTX_destroy, or EVP_MD_CTX_free where the older name is gone.
extern void (*g_OpenSSL_fptr_EVP_MD_CTX_destroy)(evp_md_ctx_st *);
extern void (*g_OpenSSL_fptr_EVP_PKEY_free)(evp_pkey_st *);
extern void (*g_OpenSSL_fptr_RSA_free)(rsa_st *);

// The directories searched for libcrypto files, in order. The system's own list
// by default; tests point it at directories of stand-in libraries.
QStringList openSSLLibraryDirectories();
void setOpenSSLLibraryDirectories(const QStringList &directories);
