// Run-time loading of libcrypto for the AES helpers, the crypto interface and
// the package signature check.
#include "global.h"

#include "logger.h"
#include "opensslfunctions.h"

#include <QDir>
#include <QFileInfo>
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

// The dlopen handle of the library in use, set by tryLibrary only once every required symbol was
// found. It stays open because the pointers below lead into that library's mapped code.
void *g_cryptoLibraryHandle = nullptr;

// These pointers are null until loadOpenSSLLibrary has returned 0 and must not be called before.
// tryLibrary fills them from one library and empties them for each candidate that opens, so two
// libraries are never mixed. A new pointer needs a line in clearFunctionPointers and a lookup in
// one of the resolve functions.
int (*g_OpenSSL_fptr_AES_set_decrypt_key)(const unsigned char *, int, aes_key_st *) = nullptr;
int (*g_OpenSSL_fptr_AES_set_encrypt_key)(const unsigned char *, int, aes_key_st *) = nullptr;
void (*g_OpenSSL_fptr_AES_cbc_encrypt)(const unsigned char *, unsigned char *, size_t,
                                       const aes_key_st *, unsigned char *, int) = nullptr;
rsa_st *(*g_OpenSSL_fptr_RSA_new)() = nullptr;
rsa_st *(*g_OpenSSL_fptr_PEM_read_RSA_PUBKEY)(FILE *, rsa_st **, OpenSSLPasswordCallback,
                                              void *) = nullptr;
rsa_st *(*g_OpenSSL_fptr_PEM_read_RSAPublicKey)(FILE *, rsa_st **, OpenSSLPasswordCallback,
                                                void *) = nullptr;
evp_pkey_st *(*g_OpenSSL_fptr_EVP_PKEY_new)() = nullptr;
int (*g_OpenSSL_fptr_EVP_PKEY_assign)(evp_pkey_st *, int, void *) = nullptr;
// Holds EVP_MD_CTX_new when the library lacks the name EVP_MD_CTX_create; a caller uses it the
// same way in both cases.
evp_md_ctx_st *(*g_OpenSSL_fptr_EVP_MD_CTX_create)() = nullptr;
const evp_md_st *(*g_OpenSSL_fptr_EVP_sha512)() = nullptr;
int (*g_OpenSSL_fptr_EVP_DigestUpdate)(evp_md_ctx_st *, const void *, size_t) = nullptr;
// After a successful load either this pointer and EVP_DigestVerifyFinal are set, or
// EVP_DigestInit_ex and EVP_VerifyFinal are, never both pairs, so a caller has to test which one
// it got.
int (*g_OpenSSL_fptr_EVP_DigestVerifyInit)(evp_md_ctx_st *, evp_pkey_ctx_st **, const evp_md_st *,
                                           engine_st *, evp_pkey_st *) = nullptr;
int (*g_OpenSSL_fptr_EVP_DigestVerifyFinal)(evp_md_ctx_st *, const unsigned char *,
                                            size_t) = nullptr;
int (*g_OpenSSL_fptr_EVP_DigestInit_ex)(evp_md_ctx_st *, const evp_md_st *, engine_st *) = nullptr;
int (*g_OpenSSL_fptr_EVP_VerifyFinal)(evp_md_ctx_st *, const unsigned char *, unsigned int,
                                      evp_pkey_st *) = nullptr;
// Holds EVP_CIPHER_CTX_reset when the library does not export EVP_CIPHER_CTX_init.
void (*g_OpenSSL_fptr_EVP_CIPHER_CTX_init)(evp_cipher_ctx_st *) = nullptr;
// Looked up only when EVP_CIPHER_CTX_init is missing, so it stays null with a library that has
// that name.
evp_cipher_ctx_st *(*g_OpenSSL_fptr_EVP_CIPHER_CTX_new)() = nullptr;
int (*g_OpenSSL_fptr_EVP_EncryptInit_ex)(evp_cipher_ctx_st *, const evp_cipher_st *, engine_st *,
                                         const unsigned char *, const unsigned char *) = nullptr;
int (*g_OpenSSL_fptr_EVP_DecryptInit_ex)(evp_cipher_ctx_st *, const evp_cipher_st *, engine_st *,
                                         const unsigned char *, const unsigned char *) = nullptr;
const evp_cipher_st *(*g_OpenSSL_fptr_EVP_aes_256_cbc)() = nullptr;
const evp_cipher_st *(*g_OpenSSL_fptr_EVP_aes_128_cbc)() = nullptr;
int (*g_OpenSSL_fptr_EVP_EncryptUpdate)(evp_cipher_ctx_st *, unsigned char *, int *,
                                        const unsigned char *, int) = nullptr;
int (*g_OpenSSL_fptr_EVP_DecryptUpdate)(evp_cipher_ctx_st *, unsigned char *, int *,
                                        const unsigned char *, int) = nullptr;

// From here on the pointers are optional: a load succeeds without them, so each needs a null check
// before its call.
int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding)(evp_cipher_ctx_st *, int) = nullptr;
void (*g_OpenSSL_fptr_EVP_CIPHER_CTX_free)(evp_cipher_ctx_st *) = nullptr;
int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup)(evp_cipher_ctx_st *) = nullptr;
void (*g_OpenSSL_fptr_EVP_MD_CTX_destroy)(evp_md_ctx_st *) = nullptr;
void (*g_OpenSSL_fptr_EVP_PKEY_free)(evp_pkey_st *) = nullptr;
void (*g_OpenSSL_fptr_RSA_free)(rsa_st *) = nullptr;

namespace {


// Where this build's distribution keeps its libraries (Debian's multiarch
// directory), searched after the two fixed directories.
#if defined(__x86_64__)
const char kMultiarchLibDirectory[] = "/usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
const char kMultiarchLibDirectory[] = "/usr/lib/aarch64-linux-gnu";
#elif defined(__i386__)
const char kMultiarchLibDirectory[] = "/usr/lib/i386-linux-gnu";
#else
// Other architectures search the plain library directory.
const char kMultiarchLibDirectory[] = "/usr/lib";
#endif

// The order counts: locate takes the first directory that holds a name. The doubled slashes mean
// the same to Linux as single ones.
QStringList defaultDirectories()
{
    return {QStringLiteral("//usr//lib64"), QStringLiteral("//lib64"),
            QString::fromLatin1(kMultiarchLibDirectory)};
}

// One list shared by the getter, the setter and the search. It is built on first use, so it does
// not depend on the initialization order of other globals; later access takes no lock.
QStringList &searchDirectories()
{
    static QStringList directories = defaultDirectories();
    return directories;
}

QString loaderError()
{
    // Reading dlerror also clears it, so its result is kept; a second call would return null.
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

// Looks a symbol up; on failure *error holds the loader's text.
template <typename Pointer>
bool resolve(void *handle, const char *name, Pointer &pointer, QString *error)
{
    // Drops any error left by an earlier call, so the text read after a failed dlsym belongs to
    // this name. On failure the pointer ends up null, which callers rely on when they try another
    // name or test the pointer later.
    dlerror();
    pointer = reinterpret_cast<Pointer>(dlsym(handle, name));
    if (pointer)
        return true;
    *error = loaderError();
    return false;
}

// Must name every pointer declared above: one left out could keep an address inside a library that
// closeLibrary has already unloaded.
void clearFunctionPointers()
{
    g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
    g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
    g_OpenSSL_fptr_RSA_new = nullptr;
    g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
    g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
    g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
    g_OpenSSL_fptr_EVP_sha512 = nullptr;
    g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
    g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
    g_OpenSSL_fptr_EVP_MD_CTX_destroy = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
    g_OpenSSL_fptr_RSA_free = nullptr;
}

// One required symbol with its own failure text ("%1" is the loader's error).
template <typename Pointer>
bool require(void *handle, const char *name, Pointer &pointer, const char *message)
{
    QString error;
    if (resolve(handle, name, pointer, &error))
        return true;
    ZUV_LOG_ERROR(QString::fromLatin1(message).arg(error));
    return false;
}

// The two names are alternatives for one pointer. Missing the first is only logged as information;
// the load fails when the second is missing too.
bool resolveDigestContextConstructor(void *handle)
{
    QString error;
    if (resolve(handle, "EVP_MD_CTX_create", g_OpenSSL_fptr_EVP_MD_CTX_create, &error))
        return true;
    ZUV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_MD_CTX_create, [%1]").arg(error));
    ZUV_LOG_INFO(QStringLiteral("Look for EVP_MD_CTX_new"));
    return require(handle, "EVP_MD_CTX_new", g_OpenSSL_fptr_EVP_MD_CTX_create,
                   "Unable to find symbol EVP_MD_CTX_create, error is [%1]");
}

// Chooses the verification pair by its first function: with EVP_DigestVerifyInit present only
// EVP_DigestVerifyFinal will do, otherwise EVP_DigestInit_ex and EVP_VerifyFinal are both needed.
// The variable finish remembers which closing function was sought, for the error text.
bool resolveVerification(void *handle)
{
    QString error;
    const char *finish = "EVP_DigestVerifyFinal";
    if (resolve(handle, "EVP_DigestVerifyInit", g_OpenSSL_fptr_EVP_DigestVerifyInit, &error)) {
        resolve(handle, finish, g_OpenSSL_fptr_EVP_DigestVerifyFinal, &error);
    } else {
        ZUV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_DigestVerifyInit, [%1]").arg(error));
        ZUV_LOG_INFO(QStringLiteral("Look for EVP_DigestInit_ex"));
        if (!require(handle, "EVP_DigestInit_ex", g_OpenSSL_fptr_EVP_DigestInit_ex,
                     "Unable to find symbol EVP_DigestInit_ex, error is [%1]"))
            return false;
        finish = "EVP_VerifyFinal";
        resolve(handle, finish, g_OpenSSL_fptr_EVP_VerifyFinal, &error);
    }
    // Covers both branches, whose last lookup is not checked where it is made. It relies on
    // tryLibrary having emptied the pointers, as a leftover from an earlier candidate would pass
    // here.
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal || g_OpenSSL_fptr_EVP_VerifyFinal)
        return true;
    ZUV_LOG_ERROR(QStringLiteral("Unable to find symbol %1, error is [%2]")
                           .arg(QString::fromLatin1(finish), error));
    return false;
}

// A library without EVP_CIPHER_CTX_init must offer EVP_CIPHER_CTX_reset, which goes into the same
// pointer. Only on that path is EVP_CIPHER_CTX_new looked up, and its absence is logged without
// failing the load.
bool resolveCipherContext(void *handle)
{
    QString error;
    if (resolve(handle, "EVP_CIPHER_CTX_init", g_OpenSSL_fptr_EVP_CIPHER_CTX_init, &error))
        return true;
    ZUV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(error));
    ZUV_LOG_INFO(QStringLiteral("Look for EVP_CIPHER_CTX_reset"));
    if (!require(handle, "EVP_CIPHER_CTX_reset", g_OpenSSL_fptr_EVP_CIPHER_CTX_init,
                 "Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]"))
        return false;
    if (!resolve(handle, "EVP_CIPHER_CTX_new", g_OpenSSL_fptr_EVP_CIPHER_CTX_new, &error))
        ZUV_LOG_INFO(QStringLiteral("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
    return true;
}

// The chain stops at the first symbol that cannot be had, so the log names that one and the
// pointers after it stay null. The caller then has to discard the whole library.
bool resolveRequired(void *handle)
{
    return require(handle, "AES_set_decrypt_key", g_OpenSSL_fptr_AES_set_decrypt_key,
                   "Unable to find symbol AES_set_decrypt_key, error is : [%1]") &&
           require(handle, "AES_set_encrypt_key", g_OpenSSL_fptr_AES_set_encrypt_key,
                   "Unable to find symbol AES_set_encrypt_key, error is [%1]") &&
           require(handle, "AES_cbc_encrypt", g_OpenSSL_fptr_AES_cbc_encrypt,
                   "Unable to find symbol AES_cbc_encrypt, error is [%1]") &&
           require(handle, "RSA_new", g_OpenSSL_fptr_RSA_new,
                   "Unable to find symbol RSA_new, error is [%1]") &&
           require(handle, "PEM_read_RSA_PUBKEY", g_OpenSSL_fptr_PEM_read_RSA_PUBKEY,
                   "Unable to find symbol PEM_read_RSA_PUBKEY, error is [%1]") &&
           require(handle, "PEM_read_RSAPublicKey", g_OpenSSL_fptr_PEM_read_RSAPublicKey,
                   "Unable to find symbol PEM_read_RSAPublicKey, error is [%1]") &&
           require(handle, "EVP_PKEY_new", g_OpenSSL_fptr_EVP_PKEY_new,
                   "Unable to find symbol EVP_PKEY_new, error is [%1]") &&
           require(handle, "EVP_PKEY_assign", g_OpenSSL_fptr_EVP_PKEY_assign,
                   "Unable to find symbol EVP_PKEY_assign, error is [%1]") &&
           resolveDigestContextConstructor(handle) &&
           require(handle, "EVP_sha512", g_OpenSSL_fptr_EVP_sha512,
                   "Unable to find symbol EVP_sha512, error is [%1]") &&
           require(handle, "EVP_DigestUpdate", g_OpenSSL_fptr_EVP_DigestUpdate,
                   "Unable to find symbol EVP_DigestUpdate, error is [%1]") &&
           resolveVerification(handle) && resolveCipherContext(handle) &&
           require(handle, "EVP_EncryptInit_ex", g_OpenSSL_fptr_EVP_EncryptInit_ex,
                   "Unable to find symbol EVP_EncryptInit_ex, error is [%1]") &&
           require(handle, "EVP_DecryptInit_ex", g_OpenSSL_fptr_EVP_DecryptInit_ex,
                   "Unable to find symbol EVP_DecryptInit_ex, error is [%1]") &&
           require(handle, "EVP_aes_256_cbc", g_OpenSSL_fptr_EVP_aes_256_cbc,
                   "Unable to find symbol EVP_aes_256_cbc, error is [%1]") &&
           require(handle, "EVP_aes_128_cbc", g_OpenSSL_fptr_EVP_aes_128_cbc,
                   "Unable to find symbol EVP_aes_128_cbc, error is [%1]") &&
           require(handle, "EVP_EncryptUpdate", g_OpenSSL_fptr_EVP_EncryptUpdate,
                   "Unable to find symbol EVP_EncryptUpdate, error is [%1]") &&
           require(handle, "EVP_DecryptUpdate", g_OpenSSL_fptr_EVP_DecryptUpdate,
                   "Unable to find symbol EVP_DecryptUpdate, error is [%1]");
}

// Freeing functions: a library without them still works, it only leaks.
void resolveOptional(void *handle)
{
    QString error;
    if (!resolve(handle, "EVP_CIPHER_CTX_set_padding", g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding,
                 &error))
        ZUV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_set_padding, [%1]").arg(error));
    resolve(handle, "EVP_CIPHER_CTX_free", g_OpenSSL_fptr_EVP_CIPHER_CTX_free, &error);
    resolve(handle, "EVP_CIPHER_CTX_cleanup", g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, &error);
    // Both names free a digest context, so whichever exists serves the one pointer; if neither
    // does, it stays null.
    if (!resolve(handle, "EVP_MD_CTX_destroy", g_OpenSSL_fptr_EVP_MD_CTX_destroy, &error))
        resolve(handle, "EVP_MD_CTX_free", g_OpenSSL_fptr_EVP_MD_CTX_destroy, &error);
    resolve(handle, "EVP_PKEY_free", g_OpenSSL_fptr_EVP_PKEY_free, &error);
    resolve(handle, "RSA_free", g_OpenSSL_fptr_RSA_free, &error);
}

// The first search directory that holds the file, so the file found is the
// file opened (a bare name would leave that to the loader's own search path).
QString locate(const QString &name)
{
    // The names from findOpenSSLLibrary carry no directory, so it is found again here. When two
    // directories hold libcrypto.so.3, only the one in the earlier directory is ever opened.
    for (const QString &directory : openSSLLibraryDirectories()) {
        const QString path = QDir(directory).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return name;
}

// Takes the name only for the log. A failed close is reported and otherwise ignored, so the search
// can go on with the next candidate.
void closeLibrary(void *handle, const QString &name)
{
    if (dlclose(handle) != 0)
        ZUV_LOG_ERROR(QStringLiteral("dlclose call failed for library %1, error is : [%2]")
                               .arg(name, loaderError()));
}

bool tryLibrary(const QString &name)
{
    // RTLD_LAZY leaves the library's own function references unbound until they are first called.
    // Without RTLD_GLOBAL its symbols are not offered to libraries loaded later, so the program
    // reaches them through dlsym.
    void *handle = dlopen(QFile::encodeName(locate(name)).constData(), RTLD_LAZY);
    if (!handle) {
        ZUV_LOG_ERROR(QStringLiteral("Failed opening library %1, error is [%2]").arg(name, loaderError()));
        return false;
    }
    // Nothing of a library tried before may stay behind in an optional pointer.
    clearFunctionPointers();
    // A partly resolved library is given up whole. The pointers are emptied again because those
    // already found lead into the library just closed.
    if (!resolveRequired(handle)) {
        closeLibrary(handle, name);
        clearFunctionPointers();
        return false;
    }
    resolveOptional(handle);
    g_cryptoLibraryHandle = handle;
    ZUV_LOG_INFO(QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(name));
    return true;
}

// "libcrypto.so" or "libcrypto.so.*", in any case, as a directory listing's
// name filters match.
bool isCryptoLibraryName(const char *name)
{
    // The length is 12, without the closing NUL. A match proves that the name has at least 12
    // characters, so name[12] can be read: it is '.' in "libcrypto.so.3", which passes, and '3' in
    // "libcrypto.so3", which does not.
    static const char stem[] = "libcrypto.so";
    const size_t length = sizeof stem - 1;
    return ::strncasecmp(name, stem, length) == 0 && (name[length] == '\0' || name[length] == '.');
}

// The directory's files (or links to files) of those names. Read entry by
// entry: the library directory holds over a thousand names, and a filtered
// listing compiles and runs a pattern for each of them at every start.
void appendCryptoLibraryNames(const QString &directory, QStringList &found)
{
    // A directory that is missing or cannot be read adds nothing and is no error, since not every
    // system has all the default ones.
    DIR *listing = ::opendir(QFile::encodeName(directory).constData());
    if (!listing)
        return;
    while (const dirent *entry = ::readdir(listing)) {
        // With flags 0 fstatat follows links, so a link counts by its target and a dangling one is
        // skipped. The name test comes first and spares the stat call for all other entries.
        struct stat info {};
        if (isCryptoLibraryName(entry->d_name) && ::fstatat(::dirfd(listing), entry->d_name, &info, 0) == 0 &&
            S_ISREG(info.st_mode))
            found.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
}

} // namespace

// Returns a copy, so a caller may keep or change it without touching the shared list.
QStringList openSSLLibraryDirectories()
{
    return searchDirectories();
}

// Replaces the whole list, defaults included. It affects later searches only, not a library
// already loaded; with an empty list nothing is found and loading fails.
void setOpenSSLLibraryDirectories(const QStringList &directories)
{
    searchDirectories() = directories;
}

// Returns 0 when at least one name was found and 1 otherwise, in which case *libraries is left
// untouched. Passing null just asks whether there is any.
int CGlobal::findOpenSSLLibrary(QStringList *libraries)
{
    QStringList found;
    for (const QString &directory : openSSLLibraryDirectories())
        appendCryptoLibraryNames(directory, found);
    if (found.isEmpty())
        return 1;
    // The same name can turn up in several directories, for example where /lib64 is a link to
    // /usr/lib64. Since locate settles on one file per name, a second entry would only repeat the
    // same attempt.
    found.removeDuplicates();
    // Orders by characters, not by version numbers: libcrypto.so, libcrypto.so.1.1,
    // libcrypto.so.3. The loader walks this list from its end, so libcrypto.so.3 is tried first
    // and the bare name last.
    found.sort(Qt::CaseSensitive);
    if (libraries)
        *libraries = found;
    return 0;
}

// Returns 0 as soon as one candidate opens and has every required symbol, 1 when none is found or
// none qualifies. A candidate that fails is logged and the next lower name is tried.
int CGlobal::loadOpenSSLLibrary()
{
    QStringList names;
    if (findOpenSSLLibrary(&names) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
        return 1;
    }
    // Highest name first: with the usual version suffixes the newest library.
    for (int i = names.size() - 1; i >= 0; --i) {
        if (tryLibrary(names.at(i)))
            return 0;
    }
    return 1;
}
