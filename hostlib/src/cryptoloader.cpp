// Finds the system's OpenSSL at run time and fills the function table; the
// library never links it, so one build runs against 1.0, 1.1 and 3.
#include "dwosrv/crypto.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace dwosrv {
namespace crypto {

// Filled by Load. A function the library lacks stays null, so an optional one must be tested
// before it is called.
OpenSslApi g_ssl;

namespace {

struct Symbol
{
    bool optional;
    const char *name;
    const char *newerName; // the name that replaced it in a later OpenSSL
    void *slot;
};

// One list entry yields both the symbol name and the address of the matching g_ssl member, so the
// two can't drift apart.
#define ZUV_REQUIRED_ENTRY(name, newer, ret, params) {false, #name, newer, &g_ssl.name},
#define ZUV_OPTIONAL_ENTRY(name, newer, ret, params) {true, #name, newer, &g_ssl.name},
const Symbol kSymbols[] = {
    ZUV_OPENSSL_REQUIRED(ZUV_REQUIRED_ENTRY)
    ZUV_OPENSSL_OPTIONAL(ZUV_OPTIONAL_ENTRY)
};
#undef ZUV_REQUIRED_ENTRY
#undef ZUV_OPTIONAL_ENTRY

// The newest soname first: the third dot-separated field of
// ".../libssl.so.1.0.2" is the major number.
const char kListCandidates[] =
    "/sbin/ldconfig -p 2>/dev/null | grep 'x86-64' | grep 'libssl\\.so' | sed 's/^.* => //' "
    "| sort -t . -k 3 -n -r";

bool g_ready = false;
void *g_library = nullptr; // kept open for the life of the process

// Fallback for when dlopen can't find the plain libssl.so name. Returns an open handle to the
// first listed library that loads and offers RAND_bytes; a library without it is closed again.
void *FindInLinkerCache()
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "crypto::Initialize: Attempting to locate OpenSSL shared library\n");
    FILE *pipe = popen(kListCandidates, "r");
    if (!pipe) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::Initialize: Can't load the OpenSSL shared library\n");
        return nullptr;
    }
    void *found = nullptr;
    char line[4096];
    while (!found && fgets(line, sizeof line, pipe)) {
        // fgets keeps the newline, and dlopen would take it as part of the path.
        line[strcspn(line, "\n")] = '\0';
        if (!line[0])
            continue;
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "crypto::Initialize: Checking %s\n", line);
        // The dlsym test on this handle also searches the libraries it depends on, which is how
        // libssl can supply a libcrypto function.
        void *handle = dlopen(line, RTLD_LAZY);
        if (!handle) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "crypto::Initialize: Invalid file\n");
        } else if (!dlsym(handle, "RAND_bytes")) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "crypto::Initialize: Incorrect library\n");
            dlclose(handle);
        } else {
            DWOSRV_DEBUG(DEBUGLOG_INFO, "crypto::Initialize: Found OpenSSL shared library\n");
            found = handle;
        }
    }
    // Drain what is left so the shell pipeline ends cleanly.
    while (fgets(line, sizeof line, pipe)) {
    }
    pclose(pipe);
    if (!found)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::Initialize: Can't load the OpenSSL shared library\n");
    return found;
}

// Fills the whole table first and judges it afterwards, so the log shows the library's version and
// every missing required function, not just the first.
bool ResolveSymbols(void *library)
{
    for (const Symbol &symbol : kSymbols) {
        void *address = dlsym(library, symbol.name);
        if (!address && symbol.newerName)
            address = dlsym(library, symbol.newerName);
        // The slots are function pointers of differing types behind a void pointer; copying the
        // bytes avoids a cast for each type. A null address is stored too and marks the function
        // as absent.
        std::memcpy(symbol.slot, &address, sizeof address);
    }
    if (g_ssl.OpenSSL_version)
        DWOSRV_DEBUG(DEBUGLOG_INFO, "crypto::Initialize: Using %s\n", g_ssl.OpenSSL_version(0));
    else if (g_ssl.SSLeay_version)
        DWOSRV_DEBUG(DEBUGLOG_INFO, "crypto::Initialize: Using %s\n", g_ssl.SSLeay_version(0));
    bool complete = true;
    for (const Symbol &symbol : kSymbols) {
        void *address;
        std::memcpy(&address, symbol.slot, sizeof address);
        if (!address && !symbol.optional) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::Initialize: Can't import %s\n", symbol.name);
            complete = false;
        }
    }
    return complete;
}

bool CheckPair(bool met, const char *what)
{
    if (!met)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::Initialize: Must have %s\n", what);
    return met;
}

// OpenSSL renamed or replaced these functions between releases, so one form of each is enough. The
// &= evaluates every check, so all gaps are logged in one run.
bool CheckPairs()
{
    const OpenSslApi &f = g_ssl;
    bool ok = CheckPair(f.OPENSSL_init_ssl || (f.SSL_library_init && f.SSL_load_error_strings),
                        "OPENSSL_init_ssl or SSL_library_init");
    ok &= CheckPair((f.EVP_MD_CTX_new && f.EVP_MD_CTX_free) || (f.EVP_MD_CTX_create && f.EVP_MD_CTX_destroy),
                    "EVP_MD_CTX new/free or create/destroy");
    ok &= CheckPair((f.HMAC_CTX_new && f.HMAC_CTX_free) || (f.HMAC_CTX_init && f.HMAC_CTX_cleanup),
                    "HMAC_CTX new/free or init/cleanup");
    ok &= CheckPair((f.EVP_CIPHER_CTX_new && f.EVP_CIPHER_CTX_free)
                        || (f.EVP_CIPHER_CTX_init && f.EVP_CIPHER_CTX_cleanup),
                    "EVP_CIPHER_CTX new/free or init/cleanup");
    ok &= CheckPair(f.TLS_client_method || f.SSLv23_client_method, "TLS_client_method or SSLv23_client_method");
    return ok;
}

void InitialiseLibrary()
{
    const OpenSslApi &f = g_ssl;
    // OpenSSL 1.1 replaced the separate calls with OPENSSL_init_ssl. CheckPairs has already made
    // sure that one of the two branches can run.
    if (f.OPENSSL_init_ssl) {
        f.OPENSSL_init_ssl(ossl::kInitLoadErrorStrings, nullptr);
    } else {
        f.SSL_library_init();
        f.SSL_load_error_strings();
    }
    if (f.OPENSSL_config)
        f.OPENSSL_config(nullptr);
    if (f.OPENSSL_add_all_algorithms_conf) {
        f.OPENSSL_add_all_algorithms_conf();
    } else if (f.OPENSSL_add_all_algorithms_noconf) {
        f.OPENSSL_add_all_algorithms_noconf();
    } else {
        // With neither bulk call available, ciphers and digests are registered one by one so that
        // lookups by name find them.
        if (f.EVP_add_cipher) {
            for (auto cipher : {f.EVP_des_cbc, f.EVP_des_ede_cbc, f.EVP_des_ede3_cbc, f.EVP_aes_256_cbc,
                                f.EVP_aes_256_gcm})
                f.EVP_add_cipher(cipher());
        }
        if (f.EVP_add_digest) {
            for (auto digest : {f.EVP_md5, f.EVP_sha1, f.EVP_sha256, f.EVP_sha384, f.EVP_sha512})
                f.EVP_add_digest(digest());
        }
    }
}

void Load()
{
    // This only constructs the mutex. Exit handlers run in reverse order of registration, so those
    // OpenSSL adds later run before it is destroyed.
    ModuleMutex();
    void *library = dlopen("libssl.so", RTLD_LAZY);
    if (!library)
        library = FindInLinkerCache();
    // The order matters: CheckPairs reads the table that ResolveSymbols fills, and a null library
    // stops the chain before either.
    bool loaded = library && ResolveSymbols(library) && CheckPairs();
    if (loaded) {
        g_library = library;
        InitialiseLibrary();
        g_ready = true;
        DWOSRV_DEBUG(DEBUGLOG_INFO, "crypto::Initialize: Cryptography module ready\n");
        return;
    }
    // A half-filled table must never be used.
    g_ssl = OpenSslApi();
    // The channel then runs without its protection: make that impossible to miss.
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::Initialize: OpenSSL could not be loaded; channel security is OFF for this process\n");
}

OnceFlag g_once = DWOSRV_ONCE_INIT;

} // namespace

bool IsReady() { return g_ready; }

// The first call does the loading and its outcome is final: after a failure, later calls don't try
// again but log and return kResultGeneralFailure.
int Initialize()
{
    RunOnce(&g_once, Load);
    if (g_ready)
        return 0;
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
    return kResultGeneralFailure;
}

// ERR_get_error removes the oldest entry from the calling thread's queue and returns 0 once it is
// empty, so the loop leaves nothing to be blamed on a later call. Without a successful load the
// function pointers are null, hence the early return.
void LogErrors(const char *component)
{
    if (!g_ready)
        return;
    while (unsigned long error = g_ssl.ERR_get_error()) {
        char text[512];
        g_ssl.ERR_error_string_n(error, text, sizeof text);
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: %s\n", component, text);
    }
}

void ClearErrors()
{
    if (g_ready) {
        while (g_ssl.ERR_get_error()) {
        }
    }
}

// Depth 0 is the certificate being verified; higher numbers lie further up its chain. The detailed
// message needs all three functions, otherwise only the bare failure is logged.
void LogVerifyError(X509_STORE_CTX *context, const char *component)
{
    const OpenSslApi &f = g_ssl;
    if (f.X509_STORE_CTX_get_error && f.X509_STORE_CTX_get_error_depth && f.X509_verify_cert_error_string) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: %s (depth %d)\n", component, f.X509_verify_cert_error_string(f.X509_STORE_CTX_get_error(context)),
            f.X509_STORE_CTX_get_error_depth(context));
    } else {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: X509_verify_cert failed\n", component);
    }
}

const char *ProviderName() { return "openssl"; }


// Built on first use. Being recursive, it lets a thread that already holds it call RandomBytes,
// which locks it again.
std::recursive_mutex &ModuleMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// The volatile pointer makes each store an access the compiler must carry out, even if the buffer
// is never read again.
void Wipe(void *buffer, size_t length, unsigned char value)
{
    volatile unsigned char *bytes = static_cast<volatile unsigned char *>(buffer);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = value;
}

} // namespace crypto
} // namespace dwosrv
