// labels: unit
// The libcrypto loader against stand-in libraries built here (older and newer
// symbol names, a missing symbol, a file that is no library) and the real one.
#include "global.h"
#include "opensslfunctions.h"

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QFile>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using zuvtest::TempDir;
using Symbols = std::set<std::string>;

// The release functions and EVP_CIPHER_CTX_set_padding are left out, so each successful load of a
// stub built from this set also shows that the loader does without them.
const Symbols kCommon = {"AES_set_decrypt_key", "AES_set_encrypt_key", "AES_cbc_encrypt",
                         "RSA_new", "PEM_read_RSA_PUBKEY", "PEM_read_RSAPublicKey",
                         "EVP_PKEY_new", "EVP_PKEY_assign", "EVP_sha512", "EVP_DigestUpdate",
                         "EVP_DigestVerifyInit", "EVP_DigestVerifyFinal", "EVP_EncryptInit_ex",
                         "EVP_DecryptInit_ex", "EVP_aes_256_cbc", "EVP_aes_128_cbc",
                         "EVP_EncryptUpdate", "EVP_DecryptUpdate"};
const Symbols kOlderNames = {"EVP_MD_CTX_create", "EVP_CIPHER_CTX_init"};
// EVP_CIPHER_CTX_new has no counterpart among the older names, so whether its pointer is set tells
// which kind of library was taken.
const Symbols kNewerNames = {"EVP_MD_CTX_new", "EVP_CIPHER_CTX_reset", "EVP_CIPHER_CTX_new"};

// The base comes by value, so the shared constants stay as they are and calls can be nested.
Symbols with(Symbols base, const Symbols &more)
{
    base.insert(more.begin(), more.end());
    return base;
}

Symbols without(Symbols base, const Symbols &less)
{
    for (const std::string &name : less)
        base.erase(name);
    return base;
}

// A shared library whose functions carry the given names and do nothing.
void buildStub(const std::string &path, const Symbols &symbols)
{
    std::string source;
    // RSA_new becomes "int RSA_new(void) { return 0; }". The real signatures do not matter,
    // because the tests compare the resolved addresses and do not call them.
    for (const std::string &name : symbols)
        source += "int " + name + "(void) { return 0; }\n";
    // Beside the library its source would match the library file filters.
    TempDir sources;
    const std::string sourcePath = sources.file("stub.c");
    zuvtest::writeFile(sourcePath, source);
    std::string output;
    // A failed assertion leaves this helper alone, not the calling test; the compiler's messages
    // are captured so that they show in the failure.
    ASSERT_EQ(zuvtest::runShell("cc -shared -fPIC -o " + path + " " + sourcePath + " 2>&1", &output), 0)
        << output;
}

// The file a resolved function lives in.
std::string libraryOf(const void *function)
{
    // dladdr maps an address back to the shared object that holds it. A null or unknown address
    // gives "(none)", which makes a failed comparison readable instead of crashing the test.
    Dl_info info{};
    if (!function || !dladdr(function, &info) || !info.dli_fname)
        return "(none)";
    return info.dli_fname;
}

class CryptoLoaderTest : public ::testing::Test
{
protected:
    // The search is limited to the test's own empty directory, so the machine's libraries cannot
    // influence which stub is chosen.
    void SetUp() override { setOpenSSLLibraryDirectories({QString::fromStdString(m_dir.path())}); }
    // The function pointers are globals. Without the reload they would still point into a stub
    // when the next test runs, and the directories have to be restored first because the reload
    // searches them.
    void TearDown() override
    {
        setOpenSSLLibraryDirectories(m_defaults);
        CGlobal::loadOpenSSLLibrary();
    }

    std::string stub(const std::string &name, const Symbols &symbols)
    {
        const std::string path = m_dir.file(name);
        buildStub(path, symbols);
        return path;
    }

    TempDir m_dir;
    // Read while the fixture is constructed, which is before SetUp replaces the list.
    const QStringList m_defaults = openSSLLibraryDirectories();
};

TEST_F(CryptoLoaderTest, NewerNamesFillTheOlderRoles)
{
    const std::string path = stub("libcrypto.so.1.1", with(kCommon, kNewerNames));
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so a non-null result
    // proves that the loader opened this very file. It also takes a reference, which the dlclose
    // at the end gives back.
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // The variables keep the older names, while the addresses must be those of the newer
    // functions.
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_create), dlsym(handle, "EVP_MD_CTX_new"));
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
              dlsym(handle, "EVP_CIPHER_CTX_reset"));
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_EQ(g_cryptoLibraryHandle, handle);
    dlclose(handle);
}

TEST_F(CryptoLoaderTest, OlderNamesLeaveTheContextConstructorUnset)
{
    stub("libcrypto.so.1.0.2", with(kCommon, kOlderNames));
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_NE(g_OpenSSL_fptr_EVP_MD_CTX_create, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_init, nullptr);
    // The constructor is optional: a library without it still loads, and the null pointer is how
    // callers can tell.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
}

TEST_F(CryptoLoaderTest, OlderVerificationFamilyIsTakenWhenTheNewerIsMissing)
{
    // The inner call takes the newer pair out of the common set and the outer one adds the older
    // pair, so just one of the two families can be resolved.
    stub("libcrypto.so.1.0.0",
         with(without(with(kCommon, kOlderNames), {"EVP_DigestVerifyInit", "EVP_DigestVerifyFinal"}),
              {"EVP_DigestInit_ex", "EVP_VerifyFinal"}));
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
}

struct Unusable
{
    const char *name;
    Symbols symbols;
    // The expected text stops at "error is [" because what follows comes from the dynamic linker
    // and may differ between systems.
    const char *logged;
};
// The test framework finds this by argument-dependent lookup and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const Unusable &c, std::ostream *os) { *os << c.name; }

// The fixture already derives from Test, so the parameter is added through the interface class.
class UnusableLibraryTest : public CryptoLoaderTest, public ::testing::WithParamInterface<Unusable>
{
};

// Each unusable library is tried first and skipped; the older one behind it is used.
TEST_P(UnusableLibraryTest, IsSkippedForTheNextName)
{
    const std::string fallback = stub("libcrypto.so.1.0.2", with(kCommon, kOlderNames));
    // The name ending in 1.1 sorts above 1.0.2, so the unusable stub is tried before the fallback.
    stub("libcrypto.so.1.1", GetParam().symbols);
    zuvtest::GlobalLogCapture log;
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_EQ(libraryOf(reinterpret_cast<void *>(g_OpenSSL_fptr_RSA_new)), fallback);
    EXPECT_NE(log.entries().find(GetParam().logged), std::string::npos) << log.entries();
    EXPECT_NE(log.entries().find("OpenSSL library libcrypto.so.1.0.2 on the system is going to be used"),
              std::string::npos)
        << log.entries();
    // In the rows built from the newer names the rejected library did have this function, so a
    // pointer left over from the failed attempt would show here.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);

    // With the fallback gone just the unusable library remains. The load has to fail and also
    // clear the pointers that the earlier successful load had set.
    QFile::remove(QString::fromStdString(fallback));
    EXPECT_EQ(CGlobal::loadOpenSSLLibrary(), 1);
    EXPECT_EQ(g_OpenSSL_fptr_RSA_new, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_aes_128_cbc, nullptr);
}

// Apart from the last row, each library lacks a single required name. Where a newer name was taken
// out, the log still reports the older one, EVP_MD_CTX_create or EVP_CIPHER_CTX_init. In the last
// row the AES functions are present, so RSA_new is the first name reported.
INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusableLibraryTest,
    ::testing::Values(Unusable{"OneRequiredSymbolMissing",
                               without(with(kCommon, kNewerNames), {"EVP_aes_128_cbc"}),
                               "Unable to find symbol EVP_aes_128_cbc, error is ["},
                      Unusable{"NoDigestContextConstructor",
                               without(with(kCommon, kNewerNames), {"EVP_MD_CTX_new"}),
                               "Unable to find symbol EVP_MD_CTX_create, error is ["},
                      Unusable{"NoCipherContextInitialiser",
                               without(with(kCommon, kNewerNames), {"EVP_CIPHER_CTX_reset"}),
                               "Unable to find symbol EVP_CIPHER_CTX_init, error is ["},
                      Unusable{"NoVerificationFinish",
                               without(with(kCommon, kNewerNames), {"EVP_DigestVerifyFinal"}),
                               "Unable to find symbol EVP_DigestVerifyFinal, error is ["},
                      Unusable{"OnlyTheAesFunctions",
                               {"AES_set_decrypt_key", "AES_set_encrypt_key", "AES_cbc_encrypt"},
                               "Unable to find symbol RSA_new, error is ["}),
    [](const ::testing::TestParamInfo<Unusable> &info) { return std::string(info.param.name); });

TEST_F(CryptoLoaderTest, FileThatIsNoLibraryIsSkipped)
{
    const std::string library = stub("libcrypto.so.1.1", with(kCommon, kNewerNames));
    // The name ending in 9 sorts above 1.1, so the text file is tried first and its failure must
    // not end the search.
    zuvtest::writeFile(m_dir.file("libcrypto.so.9"), "not a shared object\n");
    zuvtest::GlobalLogCapture log;
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_EQ(libraryOf(reinterpret_cast<void *>(g_OpenSSL_fptr_RSA_new)), library);
    EXPECT_NE(log.entries().find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.entries().find("Failed opening library libcrypto.so.9, error is ["), std::string::npos)
        << log.entries();
}

TEST_F(CryptoLoaderTest, HighestNameIsTriedFirst)
{
    stub("libcrypto.so.1.0.2", with(kCommon, kOlderNames));
    const std::string newer = stub("libcrypto.so.1.1", with(kCommon, kNewerNames));
    stub("libcrypto.so", with(kCommon, kOlderNames));
    QStringList names;
    ASSERT_EQ(CGlobal::findOpenSSLLibrary(&names), 0);
    // The list is in ascending order and the loader works from its end, so the plain libcrypto.so
    // comes last in the attempts.
    EXPECT_EQ(names, (QStringList{"libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1"}));
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_EQ(libraryOf(reinterpret_cast<void *>(g_OpenSSL_fptr_RSA_new)), newer);
}

TEST_F(CryptoLoaderTest, NameInTwoDirectoriesIsListedOnceAndTakenFromTheFirst)
{
    TempDir second;
    const std::string first = stub("libcrypto.so.1.1", with(kCommon, kNewerNames));
    // Both stubs carry the same symbols, so the path that libraryOf reports is what tells them
    // apart.
    buildStub(second.file("libcrypto.so.1.1"), with(kCommon, kNewerNames));
    mkdir(second.file("libcrypto.so.2").c_str(), 0700); // directories are not candidates
    setOpenSSLLibraryDirectories({QString::fromStdString(m_dir.path()),
                                  QString::fromStdString(second.path())});
    QStringList names;
    ASSERT_EQ(CGlobal::findOpenSSLLibrary(&names), 0);
    EXPECT_EQ(names, QStringList{"libcrypto.so.1.1"});
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_EQ(libraryOf(reinterpret_cast<void *>(g_OpenSSL_fptr_RSA_new)), first);
}

// The names a directory listing's filters "libcrypto.so" and "libcrypto.so.*"
// take: any case, links to files, never a dangling link, a directory or a
// hidden or longer name.
TEST_F(CryptoLoaderTest, TheNamesAreThoseOfTheLibraryFileFilters)
{
    // The contents are empty because the search goes by name and file type. Accepted are the 1.1
    // name, the upper-case one and the one ending in a dot, where the star matches nothing. The
    // others fail on the extra X, the leading dot and the missing dot before the 3.
    for (const char *name : {"libcrypto.so.1.1", "LIBCRYPTO.SO.4", "libcrypto.so.", "libcryptoX.so",
                             ".libcrypto.so.5", "libcrypto.so3"})
        zuvtest::writeFile(m_dir.file(name), "");
    ASSERT_EQ(symlink("libcrypto.so.1.1", m_dir.file("libcrypto.so").c_str()), 0);
    ASSERT_EQ(symlink("missing", m_dir.file("libcrypto.so.9").c_str()), 0);
    ASSERT_EQ(mkdir(m_dir.file("libcrypto.so.2").c_str(), 0700), 0);
    QStringList names;
    ASSERT_EQ(CGlobal::findOpenSSLLibrary(&names), 0);
    // Upper-case letters sort before lower-case ones, which puts LIBCRYPTO.SO.4 in front.
    EXPECT_EQ(names, (QStringList{"LIBCRYPTO.SO.4", "libcrypto.so", "libcrypto.so.", "libcrypto.so.1.1"}));
}

TEST_F(CryptoLoaderTest, NothingFoundLeavesTheListAlone)
{
    zuvtest::writeFile(m_dir.file("libssl.so.3"), "");
    // The entry put in beforehand shows that a failed search neither clears the list nor adds to
    // it.
    QStringList names{"kept"};
    EXPECT_EQ(CGlobal::findOpenSSLLibrary(&names), 1);
    EXPECT_EQ(names, QStringList{"kept"});
    zuvtest::GlobalLogCapture log;
    EXPECT_EQ(CGlobal::loadOpenSSLLibrary(), 1);
    EXPECT_NE(log.entries().find("Failed to locate libcrypto.so or libcrypto.so.* files on the system"),
              std::string::npos)
        << log.entries();
}

// This test does without the fixture, so the default directories are searched and the machine
// needs a libcrypto.so.3.
TEST(CryptoLoaderSystemTest, TheSystemLibraryLoadsWithEveryFunction)
{
    QStringList names;
    ASSERT_EQ(CGlobal::findOpenSSLLibrary(&names), 0);
    EXPECT_TRUE(names.contains(QStringLiteral("libcrypto.so.3"))) << names.join(' ').toStdString();
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    EXPECT_NE(g_cryptoLibraryHandle, nullptr);
    // Besides functions that the stubs have, this covers the padding and release functions, which
    // the stubs lack and a real library has to supply.
    const std::vector<const void *> used = {
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_MD_CTX_create),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_DigestVerifyInit),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_DigestVerifyFinal),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_new),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_free),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_MD_CTX_destroy),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_EVP_PKEY_free),
        reinterpret_cast<const void *>(g_OpenSSL_fptr_RSA_free)};
    for (size_t i = 0; i < used.size(); ++i)
        EXPECT_NE(used[i], nullptr) << i;
    EXPECT_NE(libraryOf(used.front()).find("libcrypto.so.3"), std::string::npos);
}

} // namespace
