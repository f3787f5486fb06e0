// labels: unit
// The run-time OpenSSL loader against stub libraries built here with the C
// compiler: each case runs this test binary again as a child whose dynamic
// linker finds the stub as "libssl.so".
#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "support/cryptotestkit.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

using dwosrv::crypto::Initialize;

namespace {

// Stub OpenSSL libraries are generated as C source, compiled and offered to the loader in a child
// process, which is this same binary started with an environment variable that names its log. The
// child calls Initialize twice and prints both results on one line; the parent compares that line
// and searches the log. A new process is needed for each case because Initialize remembers its
// outcome. The name tables decide what a stub exports, so dropping one name from them provokes a
// particular failure.
const char kProbeVariable[] = "ZUV_CRYPTO_LOADER_PROBE";

// What the host library needs of every OpenSSL, old and new.
const char *const kRequired[] = {
    "RAND_bytes", "BIO_s_mem", "BIO_f_buffer", "BIO_new", "BIO_push", "BIO_new_mem_buf", "BIO_new_connect",
    "BIO_new_ssl_connect", "BIO_ssl_shutdown", "BIO_ctrl", "BIO_read", "BIO_write", "BIO_gets", "BIO_puts",
    "BIO_free", "BIO_free_all", "EVP_DigestVerifyInit", "EVP_DigestUpdate", "EVP_DigestVerifyFinal",
    "EVP_DigestInit_ex", "EVP_DigestFinal_ex", "EVP_md5", "EVP_sha1", "EVP_sha256", "EVP_sha384", "EVP_sha512",
    "HMAC_Init_ex", "HMAC_Update", "HMAC_Final", "EVP_CIPHER_CTX_ctrl", "EVP_CipherInit_ex", "EVP_CipherUpdate",
    "EVP_CipherFinal_ex", "EVP_des_cbc", "EVP_des_ede_cbc", "EVP_des_ede3_cbc", "EVP_aes_256_cbc",
    "EVP_aes_256_gcm", "PEM_read_bio_X509", "d2i_X509", "i2d_X509", "X509_get_pubkey", "X509_free",
    "PEM_read_bio_PrivateKey", "d2i_PKCS8PrivateKey_bio", "d2i_PKCS12_bio", "PKCS12_parse", "PKCS12_free",
    "EVP_PKEY_CTX_new", "EVP_PKEY_CTX_free", "EVP_PKEY_free", "EVP_PKEY_CTX_ctrl", "EVP_PKEY_get1_RSA",
    "EVP_PKEY_get1_EC_KEY", "EVP_PKEY_encrypt_init", "EVP_PKEY_encrypt", "EVP_PKEY_decrypt_init",
    "EVP_PKEY_decrypt", "EVP_PKEY_sign_init", "EVP_PKEY_sign", "EVP_PKEY_verify_init", "EVP_PKEY_verify",
    "RSA_free", "RSA_size", "EC_KEY_new_by_curve_name", "EC_KEY_free", "EC_KEY_get0_group",
    "EC_KEY_get0_public_key", "EC_KEY_generate_key", "EC_POINT_new", "EC_POINT_free", "EC_POINT_oct2point",
    "EC_POINT_point2oct", "EC_GROUP_get_degree", "EC_GROUP_get_curve_name", "ECDH_compute_key", "ERR_get_error",
    "ERR_error_string_n", "SSL_CTX_new", "SSL_CTX_ctrl", "SSL_CTX_set_cipher_list", "SSL_CTX_set_verify",
    "SSL_CTX_set_verify_depth", "SSL_CTX_free", "SSL_new", "SSL_get_error", "SSL_ctrl", "SSL_use_certificate",
    "SSL_use_PrivateKey", "SSL_connect", "SSL_get_verify_result", "SSL_read", "SSL_write", "SSL_shutdown",
    "SSL_set_connect_state", "SSL_free"};
// The three that OpenSSL 3 renamed, under their old and their new names.
const char *const kRenamedOld[] = {"EVP_MD_size", "EVP_PKEY_size", "SSL_get_peer_certificate"};
// In the same order as the old names. The loader accepts either spelling but reports a missing one
// under the old name, as the NoRenamedSize case expects.
const char *const kRenamedNew[] = {"EVP_MD_get_size", "EVP_PKEY_get_size", "SSL_get1_peer_certificate"};
// From OpenSSL 1.1 on the library allocates its contexts itself, hence the new and free pairs.
// OpenSSL 3 keeps these names, so its stub is built from this table as well.
const char *const kOpenssl11[] = {"OPENSSL_init_ssl", "EVP_MD_CTX_new", "EVP_MD_CTX_free", "HMAC_CTX_new",
                                  "HMAC_CTX_free", "EVP_CIPHER_CTX_new", "EVP_CIPHER_CTX_free",
                                  "TLS_client_method"};
// In the 1.0 interface HMAC and cipher contexts are set up by init and cleanup calls in memory
// that the caller provides.
const char *const kOpenssl10[] = {"SSL_library_init", "SSL_load_error_strings", "EVP_MD_CTX_create",
                                  "EVP_MD_CTX_destroy", "HMAC_CTX_init", "HMAC_CTX_cleanup", "EVP_CIPHER_CTX_init",
                                  "EVP_CIPHER_CTX_cleanup", "SSLv23_client_method",
                                  "OPENSSL_add_all_algorithms_noconf"};

// Merges the tables into one set. No name can occur twice, which would be a duplicate definition
// in the generated C source, and a test can erase a single name from it.
std::set<std::string> names(std::initializer_list<std::pair<const char *const *, size_t>> lists)
{
    std::set<std::string> all;
    for (auto list : lists)
        all.insert(list.first, list.first + list.second);
    return all;
}

// Taking the array by reference lets the compiler deduce N, so the length goes along with the
// pointer.
template <size_t N> std::pair<const char *const *, size_t> list(const char *const (&names)[N]) { return {names, N}; }

std::set<std::string> openssl3Names() { return names({list(kRequired), list(kRenamedNew), list(kOpenssl11)}); }
std::set<std::string> openssl10Names() { return names({list(kRequired), list(kRenamedOld), list(kOpenssl10)}); }

// A shared object exporting the given functions; each does nothing. The
// version functions name the stub so the log shows which one was taken.
void buildStub(const std::string &file, const std::set<std::string> &exports, const std::string &version)
{
    std::string source;
    for (const std::string &name : exports) {
        // Zero means that the error queue is empty. If this stub returned 1 like the others, a
        // caller that reads errors until none are left would never finish.
        if (name == "ERR_get_error")
            source += "unsigned long ERR_get_error(void) { return 0; }\n";
        else
            source += "long " + name + "(void) { return 1; }\n";
    }
    source += "const char *OpenSSL_version(int t) { (void)t; return \"" + version + "\"; }\n";
    zuvtest::writeFile(file + ".c", source);
    // ASSERT_EQ needs a function returning void, so the stub is handed over through its file path
    // and not as a result.
    ASSERT_EQ(cryptotest::run("cc -shared -fPIC -o " + file + " " + file + ".c"), 0);
}

std::string selfPath()
{
    // The link is resolved in this process because /proc/self/exe names whichever process opens
    // it. realpath allocates the result when given a null buffer, so it is freed below.
    char *path = realpath("/proc/self/exe", nullptr);
    std::string self = path ? path : "/proc/self/exe";
    free(path);
    return self;
}

struct ProbeResult
{
    std::string output; // "first=N second=N"
    // Stays empty if the child wrote no log.
    std::string log;
};

// Runs Initialize twice in a fresh child process; prefix goes before the command
// (environment settings or a wrapper such as unshare).
ProbeResult probe(const zuvtest::TempDir &dir, const std::string &prefix)
{
    ProbeResult result;
    std::string log = dir.file("debug.log");
    // Removes a log left by an earlier probe in the same directory, so that the counts cover this
    // child alone.
    unlink(log.c_str());
    // The prefix goes before env, so it can be either a variable assignment or a wrapper command.
    // The filter limits the child to the LoaderProbe test, and grep drops GoogleTest's own output,
    // leaving the one line to compare.
    zuvtest::runShell(prefix + " env " + kProbeVariable + "=" + log + " " + zuvtest::shellQuoted(selfPath())
                          + " --gtest_filter=LoaderProbe.* 2>&1 | grep '^probe:'",
                      &result.output);
    if (access(log.c_str(), F_OK) == 0)
        result.log = zuvtest::readFile(log);
    return result;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The child's side: only runs when a loader test started this binary.
TEST(LoaderProbe, InitializesTwiceWhenStartedByTheLoaderTests)
{
    // The variable serves both as the sign that this is the child and as the path of its log. In a
    // normal run it is unset and the test is skipped.
    const char *log = getenv(kProbeVariable);
    if (!log)
        GTEST_SKIP() << "runs only as the loader tests' child";
    DebugLogEnable(nullptr, log, "loader probe");
    int first = Initialize();
    int second = Initialize();
    // The parent's grep relies on the "probe:" at the start of the line, and the tests compare the
    // whole line, so the wording must change in both places together.
    printf("probe: first=%d second=%d\n", first, second);
}

struct StubCase
{
    const char *name;
    // A function and not a set, so that each case gets a new copy from which it can erase a name.
    std::set<std::string> (*exports)();
    const char *removed; // a symbol left out, or null
    int result;
    // Must occur exactly once in the log although Initialize is called twice.
    const char *logged;
};

void PrintTo(const StubCase &c, std::ostream *os) { *os << c.name; }

class StubLibraries : public testing::TestWithParam<StubCase>
{
};

TEST_P(StubLibraries, LoadOrSayWhyNot)
{
    zuvtest::TempDir dir;
    std::set<std::string> exports = GetParam().exports();
    if (GetParam().removed)
        exports.erase(GetParam().removed);
    buildStub(dir.file("libssl.so"), exports, std::string("Stub ") + GetParam().name);
    // LD_LIBRARY_PATH is searched before the system directories, so the stub named libssl.so is
    // found ahead of an installed OpenSSL.
    ProbeResult result = probe(dir, "LD_LIBRARY_PATH=" + dir.path());
    std::string code = std::to_string(GetParam().result);
    EXPECT_EQ(result.output, "probe: first=" + code + " second=" + code + "\n") << result.log;
    EXPECT_EQ(count(result.log, GetParam().logged), 1u) << result.log;
    // The library is announced even in the failing cases, since it has been chosen before the
    // missing function is noticed.
    EXPECT_NE(result.log.find(std::string("crypto::Initialize: Using Stub ") + GetParam().name), std::string::npos)
        << result.log;
    if (GetParam().result != 0) {
        // The failure is remembered: the second call neither searches nor loads again.
        EXPECT_EQ(count(result.log, "crypto::Initialize: Cryptography module initialization failed"), 2u);
        EXPECT_NE(result.log.find("channel security is OFF"), std::string::npos);
    }
}

// The first two cases show that either generation of names is enough. The others drop one name
// each: without HMAC_CTX_new the OpenSSL 3 set has no init and cleanup pair to fall back on, and
// without SSLv23_client_method the 1.0 set has no TLS_client_method.
INSTANTIATE_TEST_SUITE_P(
    Loader, StubLibraries,
    testing::Values(
        StubCase{"OpenSSL3Names", openssl3Names, nullptr, 0, "crypto::Initialize: Cryptography module ready"},
        StubCase{"OpenSSL10Names", openssl10Names, nullptr, 0, "crypto::Initialize: Cryptography module ready"},
        StubCase{"NoEcdh", openssl3Names, "ECDH_compute_key", -1, "crypto::Initialize: Can't import ECDH_compute_key"},
        StubCase{"NoRenamedSize", openssl3Names, "EVP_PKEY_get_size", -1,
                 "crypto::Initialize: Can't import EVP_PKEY_size"},
        StubCase{"NoHmacContext", openssl3Names, "HMAC_CTX_new", -1,
                 "crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup"},
        StubCase{"NoClientMethod", openssl10Names, "SSLv23_client_method", -1,
                 "crypto::Initialize: Must have TLS_client_method or SSLv23_client_method"}));

TEST(CryptoLoader, SystemLibraryLoadsAndIsNotLinked)
{
    zuvtest::TempDir dir;
    ProbeResult result = probe(dir, "");
    EXPECT_EQ(result.output, "probe: first=0 second=0\n") << result.log;
    // This case uses the real library, so it needs OpenSSL 3 installed on the machine.
    EXPECT_NE(result.log.find("crypto::Initialize: Using OpenSSL 3."), std::string::npos) << result.log;
    std::string linked;
    // ldd lists the libraries that the binary is linked to, directly or through others. Neither
    // OpenSSL library may appear there, which shows that it was loaded at run time.
    zuvtest::runShell("ldd " + zuvtest::shellQuoted(selfPath()), &linked);
    EXPECT_EQ(linked.find("libssl"), std::string::npos) << linked;
    EXPECT_EQ(linked.find("libcrypto"), std::string::npos) << linked;
}

// With no "libssl.so" for the dynamic linker, the linker cache is searched,
// newest soname first. The child gets its own mount namespace in which
// libssl.so is hidden and /sbin/ldconfig lists the stubs.
TEST(CryptoLoader, LinkerCacheIsSearchedNewestFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    zuvtest::TempDir dir;
    // The child sees dir/stubs as /mnt: the list is sorted on dot-separated
    // fields, so the stubs' directory must have no dot.
    const std::string stubs = "/mnt";
    ASSERT_EQ(cryptotest::run("mkdir " + dir.file("stubs")), 0);
    buildStub(dir.file("stubs/libssl.so.3"), openssl3Names(), "Stub three");
    buildStub(dir.file("stubs/libssl.so.1.0.2"), openssl10Names(), "Stub one");
    std::set<std::string> noRandom = openssl3Names();
    // Without RAND_bytes this stub loads as a library but is turned down as "Incorrect library",
    // so the search has to go on to the next one.
    noRandom.erase("RAND_bytes");
    buildStub(dir.file("stubs/libssl.so.5"), noRandom, "Stub five");
    // A text file cannot be loaded at all, which covers the other way to be turned down, "Invalid
    // file".
    zuvtest::writeFile(dir.file("stubs/libssl.so.11"), "not a library\n");
    std::string listing;
    // The listing is deliberately out of order. Sorted by number the search visits 11, 5 and 3;
    // sorted as text, 11 would come after 5 and 3.
    for (const char *version : {"1.0.2", "3", "11", "5"})
        listing += std::string("\tlibssl.so.") + version + " (libc6,x86-64) => " + stubs + "/libssl.so." + version
                   + "\n";
    listing += "\tlibssl.so.7 (libc6) => " + stubs + "/libssl.so.7\n"; // 32-bit: never tried
    zuvtest::writeFile(dir.file("listing"), listing);
    zuvtest::writeFile(dir.file("ldconfig"), "#!/bin/sh\ncat " + dir.file("listing") + "\n");
    chmod(dir.file("ldconfig").c_str(), 0755);

    // libssl.so is hidden by a whiteout in an overlay of the library directory.
    const std::string libdir = "/usr/lib/x86_64-linux-gnu";
    const std::string ov = dir.file("ov");
    // The order matters. The stubs are bound to /mnt first, then a tmpfs is mounted to hold the
    // overlay's upper and work directories, which must be on one file system. The character device
    // 0/0 in the upper directory is the whiteout that hides libssl.so once the overlay is mounted.
    // At the end exec replaces the shell with the command given as its arguments.
    std::string hide = "mount --bind " + dir.file("stubs") + " " + stubs + " && mkdir " + ov + " && mount -t tmpfs tmpfs "
                       + ov + " && mkdir " + ov + "/up " + ov + "/work && mknod " + ov
                       + "/up/libssl.so c 0 0 && mount -t overlay overlay -o lowerdir=" + libdir + ",upperdir=" + ov
                       + "/up,workdir=" + ov + "/work " + libdir + " && mount --bind " + dir.file("ldconfig")
                       + " /sbin/ldconfig && exec \"$@\"";
    // After sh -c the word probe becomes $0, so "$@" starts with the env command that the probe
    // function appends. The script stands in single quotes and must not contain any itself.
    // Private propagation keeps the mounts from reaching the rest of the system.
    ProbeResult result = probe(dir, "unshare --mount --propagation private sh -c '" + hide + "' probe");

    EXPECT_EQ(result.output, "probe: first=0 second=0\n") << result.log;
    std::string log = result.log;
    // The positions of the messages in the log stand for their order in time: 11 is rejected as
    // invalid, 5 as incorrect, and 3 is taken.
    size_t search = log.find("crypto::Initialize: Attempting to locate OpenSSL shared library");
    size_t eleven = log.find("crypto::Initialize: Checking " + stubs + "/libssl.so.11");
    size_t invalid = log.find("crypto::Initialize: Invalid file");
    size_t five = log.find("crypto::Initialize: Checking " + stubs + "/libssl.so.5");
    size_t incorrect = log.find("crypto::Initialize: Incorrect library");
    size_t three = log.find("crypto::Initialize: Checking " + stubs + "/libssl.so.3");
    size_t found = log.find("crypto::Initialize: Found OpenSSL shared library");
    ASSERT_NE(search, std::string::npos) << log;
    EXPECT_TRUE(search < eleven && eleven < invalid && invalid < five && five < incorrect && incorrect < three
                && three < found)
        << log;
    EXPECT_NE(log.find("crypto::Initialize: Using Stub three"), std::string::npos) << log;
    // The search stops at the first library that fits, so the oldest one is not even looked at.
    EXPECT_EQ(log.find("libssl.so.1.0.2"), std::string::npos) << log;
    EXPECT_EQ(log.find("libssl.so.7"), std::string::npos) << log;
}

} // namespace
