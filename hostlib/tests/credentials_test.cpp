// labels: unit
// Credential records: processing (with real certificates made by the openssl
// command), the argument-switch parser and the credential file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dwosrv/credentials.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/publickeycontext.h"
#include "support/tempdir.h"

using namespace dwosrv;

namespace {

// Caller credentials are pushed through three entry points here: ProcessCredentials, which turns a
// Credentials record into a ProcessedCredentials one, ParseCredentials, which lifts switches out
// of an argument vector, and the pair that saves and loads a credential file. Results are compared
// as plain numbers, so a changed error code shows up as a failed case. Records are held in small
// wrappers that start zeroed and release their contents when a test leaves the scope. Texts that
// come out encoded are turned back with the helper below before they are compared with the
// original. The certificate tests first build real key material in a temporary directory.
std::string decoded(const char *encoded)
{
    char *plain = DecodeCredentialText(encoded);
    // A null result becomes a visible word, because building a std::string from a null pointer is
    // undefined behaviour. A failed decode then shows up as an ordinary mismatch.
    std::string text = plain ? plain : "(null)";
    FreeCredentialText(plain);
    return text;
}

// A record that releases itself.
struct Record : Credentials
{
    // The destructor releases whatever the record holds, so it must start as zeros even if the
    // test stops before a call has filled it. The cast limits the memset to the Credentials part.
    Record() { std::memset(static_cast<Credentials *>(this), 0, sizeof(Credentials)); }
    ~Record() { ReleaseCredentials(*this); }
};

// The same wrapper for the processed side. Release runs once per object at the end of its scope,
// so a test that holds two results at once relies on each having its own texts.
struct Processed : ProcessedCredentials
{
    Processed() { std::memset(static_cast<ProcessedCredentials *>(this), 0, sizeof(ProcessedCredentials)); }
    ~Processed() { Release(); }
};

// ---- ProcessCredentials without certificates ----

TEST(ProcessCredentials, TypesWithoutSecrets)
{
    struct Case
    {
        int32_t type;
        int32_t result;
        int32_t processedType;
    };
    // Types 0 and 1 both come out as type 1. Types 2 and 3 fail with -4 yet keep their type in the
    // result, while the unknown values 10 and -1 fail with -2 and leave type 0.
    for (const Case &c : {Case{0, 0, 1}, Case{1, 0, 1}, Case{2, -4, 2}, Case{3, -4, 3}, Case{10, -2, 0},
                          Case{-1, -2, 0}}) {
        Credentials in{};
        in.type = c.type;
        Processed out;
        EXPECT_EQ(c.result, ProcessCredentials(&in, &out)) << c.type;
        EXPECT_EQ(c.processedType, out.type) << c.type;
    }
}

// The steps build on each other: the encoded result of the first call is the input of the second,
// and the later calls change one field of the same plain record at a time.
TEST(ProcessCredentials, UserAndPassword)
{
    Credentials in{};
    in.type = kCredentialUserPassword;
    in.user.userName = "admin";
    in.user.password = "s3cret";
    Processed out;
    // The result carries the encoded type, and its texts give the original name and password when
    // they are decoded.
    ASSERT_EQ(0, ProcessCredentials(&in, &out));
    EXPECT_EQ(kCredentialEncodedUserPassword, out.type);
    EXPECT_EQ("admin", decoded(out.user.userName));
    EXPECT_EQ("s3cret", decoded(out.user.password));

    // Already encoded texts are kept as they are.
    Credentials encoded{};
    encoded.type = kCredentialEncodedUserPassword;
    encoded.user.userName = out.user.userName;
    encoded.user.password = out.user.password;
    Processed copy;
    ASSERT_EQ(0, ProcessCredentials(&encoded, &copy));
    EXPECT_STREQ(out.user.userName, copy.user.userName);
    // Equal text at a different address: out and copy both call Release at the end of the test, so
    // sharing one pointer would release it twice.
    EXPECT_NE(out.user.userName, copy.user.userName);

    // An empty password has no encoded form.
    in.user.password = "";
    Processed empty;
    ASSERT_EQ(0, ProcessCredentials(&in, &empty));
    // Success with a null password is how an empty one is reported; the caller has to tell this
    // apart from the failure below.
    EXPECT_EQ(nullptr, empty.user.password);

    // A null password, unlike an empty one, is refused with -2 and the result keeps type 0.
    in.user.password = nullptr;
    Processed missing;
    EXPECT_EQ(-2, ProcessCredentials(&in, &missing));
    EXPECT_EQ(0, missing.type);
    // The password is made valid again first, so that the null user name alone can cause the
    // second -2.
    in.user.password = "x";
    in.user.userName = nullptr;
    EXPECT_EQ(-2, ProcessCredentials(&in, &missing));
}

TEST(ProcessCredentials, TokenAndCallersContext)
{
    Credentials token{};
    token.type = kCredentialSessionToken;
    // The length counts the five characters without a terminator; the token text sits inside the
    // record itself and is not a pointer.
    token.tokenLength = 5;
    std::memcpy(token.tokenText, "tok-1", 5);
    Processed out;
    ASSERT_EQ(0, ProcessCredentials(&token, &out));
    // A session token passes through unchanged. Comparing sizeof token raw bytes works because the
    // input was zeroed before its fields were set, and it requires both record types to share
    // their layout over that length.
    EXPECT_EQ(0, std::memcmp(&token, &out, sizeof token));

    crypto::PublicKeyContext context;
    Credentials key{};
    key.type = kCredentialPublicKey;
    key.publicKey.context = &context;
    {
        // The inner scope makes the processed record go away while context is still alive, so the
        // check after it looks at the context once Release has run.
        Processed processed;
        ASSERT_EQ(0, ProcessCredentials(&key, &processed));
        EXPECT_EQ(kCredentialPublicKey, processed.type);
        EXPECT_EQ(&context, processed.publicKey.context);
        // The flag notOwned set to 1 marks the context as the caller's. Without it Release would
        // delete an object that lives on this test's stack.
        EXPECT_EQ(1, processed.publicKey.notOwned);
    }
    // Releasing did not delete the caller's context (ASan would tell).
    EXPECT_FALSE(context.HasCertificate());
}

// ---- ProcessCredentials with certificates ----

class CertificateCredentials : public ::testing::Test
{
protected:
    // Makes a self-signed P-384 certificate with its key, a second key that does not belong to it,
    // and a PKCS#12 bundle of the first pair. A failed ASSERT here keeps the test body from
    // running, so the tests can take the files for granted.
    void SetUp() override
    {
        ASSERT_EQ(0, crypto::Initialize());
        const std::string d = m_dir.path();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:secp384r1 -nodes -days 2 -subj /CN=client";
        // The commands are joined with &&, so one exit status covers the whole chain. Because of
        // -nodes the key file is not encrypted and the PEM tests need no key password; the bundle
        // is protected with pfx-pass.
        ASSERT_EQ(0, zuvtest::runShell("cd " + d + " && openssl req -x509" + ec +
                                       " -keyout key.pem -out cert.pem 2>/dev/null && "
                                       "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp384r1 "
                                       "-out other.pem 2>/dev/null && "
                                       "openssl pkcs12 -export -in cert.pem -inkey key.pem -out client.pfx "
                                       "-passout pass:pfx-pass 2>/dev/null"));
    }
    std::string file(const char *name) { return m_dir.file(name); }

    // GoogleTest makes a new fixture object for each test, so the directory and the keys in it are
    // made afresh and no test sees another's files.
    zuvtest::TempDir m_dir;
};

TEST_F(CertificateCredentials, CertificateAndKeyFiles)
{
    // The record takes bare pointers from c_str(), so these strings have to stay alive and
    // unchanged until ProcessCredentials has returned.
    const std::string cert = file("cert.pem"), key = file("key.pem");
    Credentials in{};
    in.type = kCredentialCertificate;
    in.certificate.certificateFile = cert.c_str();
    in.certificate.privateKeyFile = key.c_str();
    Processed out;
    ASSERT_EQ(0, ProcessCredentials(&in, &out));
    ASSERT_EQ(kCredentialPublicKey, out.type);
    // Here the context was made by ProcessCredentials, so the processed record owns it and its
    // release deletes it. This is the opposite of the caller's context above, where notOwned is 1.
    EXPECT_EQ(0, out.publicKey.notOwned);
    ASSERT_NE(nullptr, out.publicKey.context);
    EXPECT_TRUE(out.publicKey.context->HasPrivateKey());
    // The key type follows from the secp384r1 curve chosen in SetUp; changing the curve there
    // means changing this line as well.
    EXPECT_EQ(crypto::PublicKeyContext::kKeyEcP384, out.publicKey.context->KeyType());
}

// The same bundle is given once as a path and once as bytes in memory, and both ways must yield a
// usable context.
TEST_F(CertificateCredentials, PfxFileAndData)
{
    const std::string pfx = file("client.pfx");
    Credentials in{};
    in.type = kCredentialCertificate;
    in.certificate.pfxFile = pfx.c_str();
    in.certificate.keyPassword = "pfx-pass";
    Processed out;
    ASSERT_EQ(0, ProcessCredentials(&in, &out));
    EXPECT_TRUE(out.publicKey.context->HasPrivateKey());

    const std::string bytes = zuvtest::readFile(pfx);
    Credentials data{};
    data.type = kCredentialCertificate;
    data.certificate.pfxData = bytes.data();
    // PKCS#12 is binary and can contain zero bytes, so the size is passed explicitly and cannot be
    // found by looking for a terminator.
    data.certificate.pfxSize = bytes.size();
    data.certificate.keyPassword = "pfx-pass";
    Processed fromMemory;
    ASSERT_EQ(0, ProcessCredentials(&data, &fromMemory));
    EXPECT_TRUE(fromMemory.publicKey.context->HasCertificate());
}

TEST_F(CertificateCredentials, CertificateAndKeyData)
{
    // The PEM texts are passed as pointer and length. No file name is set, so the context can only
    // come from these buffers.
    const std::string cert = zuvtest::readFile(file("cert.pem")), key = zuvtest::readFile(file("key.pem"));
    Credentials in{};
    in.type = kCredentialCertificate;
    in.certificate.certificateData = cert.data();
    in.certificate.certificateSize = cert.size();
    in.certificate.privateKeyData = key.data();
    in.certificate.privateKeySize = key.size();
    Processed out;
    ASSERT_EQ(0, ProcessCredentials(&in, &out));
    EXPECT_TRUE(out.publicKey.context->HasPrivateKey());
}

TEST_F(CertificateCredentials, FailuresLeaveAnEmptyRecord)
{
    const std::string cert = file("cert.pem"), other = file("other.pem"), pfx = file("client.pfx"),
                      missing = file("missing.pem");
    struct Case
    {
        const char *name;
        const char *certificateFile, *privateKeyFile, *pfxFile, *namedCertificate, *keyPassword;
        int32_t result;
    };
    // The codes separate three situations. Complete input that cannot be loaded, such as a foreign
    // key, a missing file or a wrong password, gives -8. Incomplete input, such as a certificate
    // without its key or nothing at all, gives -2. A certificate chosen by name gives -4.
    const Case cases[] = {
        {"keyOfAnotherCertificate", cert.c_str(), other.c_str(), nullptr, nullptr, nullptr, -8},
        {"missingKeyFile", cert.c_str(), missing.c_str(), nullptr, nullptr, nullptr, -8},
        {"wrongPfxPassword", nullptr, nullptr, pfx.c_str(), nullptr, "wrong", -8},
        {"missingPfx", nullptr, nullptr, missing.c_str(), nullptr, nullptr, -8},
        {"certificateWithoutKey", cert.c_str(), nullptr, nullptr, nullptr, nullptr, -2},
        {"namedCertificate", nullptr, nullptr, nullptr, "My Cert", nullptr, -4},
        {"nothing", nullptr, nullptr, nullptr, nullptr, nullptr, -2},
    };
    for (const Case &c : cases) {
        Credentials in{};
        in.type = kCredentialCertificate;
        in.certificate.certificateFile = c.certificateFile;
        in.certificate.privateKeyFile = c.privateKeyFile;
        in.certificate.pfxFile = c.pfxFile;
        in.certificate.namedCertificate = c.namedCertificate;
        in.certificate.keyPassword = c.keyPassword;
        Processed out;
        EXPECT_EQ(c.result, ProcessCredentials(&in, &out)) << c.name;
        // Each byte of the result is compared with zero, not just the type, so a failure cannot
        // leave behind a pointer that a later Release would act on.
        const ProcessedCredentials zero{};
        EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof zero)) << c.name;
    }
    // A smart card uses none of the certificate fields in the table, so it is tried by itself; it
    // is refused with -4 like the named certificate.
    Credentials card{};
    card.type = kCredentialSmartCard;
    Processed out;
    EXPECT_EQ(-4, ProcessCredentials(&card, &out));
    EXPECT_EQ(0, out.type);
}

// ---- ParseCredentials ----

struct ParseCase
{
    const char *name;
    std::vector<std::string> args;
    // Bits that switch off some argument forms, which then stay in the vector. With 0x1 the
    // single-dash "-P" is kept, with 0x2 "-U" is kept but "-QMXUSER" is taken, with 0x4 "-USER" is
    // kept but "-PW" is taken, and with 0x40 "-pfx" is kept.
    uint32_t flags;
    // For a non-zero result the test stops after checking that argc and the vector are untouched,
    // so the fields below do not matter then.
    int32_t result;
    int32_t type;
    const char *user;
    const char *password;
    // What the new vector must hold, the program name included, in the original order.
    std::vector<std::string> kept;
    // Left empty, it means that the texts must be unchanged and args is used in its place.
    std::vector<std::string> after; // the caller's argument texts afterwards
};
// GoogleTest finds this overload by argument type and prints the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParseCredentialsTest : public ::testing::TestWithParam<ParseCase>
{
};

// Makes a null text printable, so that a missing user or password is shown as a word when a
// comparison fails.
const char *orNull(const char *text)
{
    return text ? text : "(null)";
}

TEST_P(ParseCredentialsTest, RecordKeptArgumentsAndScrubbedValues)
{
    const ParseCase &c = GetParam();
    // The parser overwrites secret values in place, so it works on a copy and c.args stays
    // available for comparison. The strings must not be resized or reassigned while argv points
    // into them.
    std::vector<std::string> storage = c.args;
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    // The vector ends with a null pointer as the one given to main does; argc does not count it.
    argv.push_back(nullptr);
    int argc = int(c.args.size());
    // A variable of its own is needed because the parser replaces the pointer through its address,
    // while argv keeps the original one for the checks below.
    char **vector = argv.data();
    Record record;
    ASSERT_EQ(c.result, ParseCredentials(&record, &argc, &vector, c.flags));
    if (c.result != 0) {
        EXPECT_EQ(int(c.args.size()), argc);
        EXPECT_EQ(argv.data(), vector);
        return;
    }
    EXPECT_EQ(c.type, record.type);
    if (c.type == kCredentialUserPassword || c.type == kCredentialEncodedUserPassword) {
        EXPECT_STREQ(orNull(c.user), orNull(record.user.userName));
        EXPECT_STREQ(orNull(c.password), orNull(record.user.password));
    }
    // Success always hands back a new array, even when no switch was removed as in programOnly.
    // The test has to free it.
    ASSERT_NE(argv.data(), vector);
    std::vector<std::string> kept;
    for (int i = 0; i < argc; ++i)
        kept.push_back(vector[i]);
    // The new array is null-terminated too, at the index given by the updated argc.
    EXPECT_EQ(nullptr, vector[argc]);
    FreeMemory(vector);
    EXPECT_EQ(c.kept, kept);
    std::vector<std::string> after;
    // The original pointers are read here, since the switches and their values are no longer in
    // the new vector but their texts still exist in storage.
    for (size_t i = 0; i < c.args.size(); ++i)
        after.push_back(argv[i]);
    EXPECT_EQ(c.after.empty() ? c.args : c.after, after);
}

// These two lengths sit on either side of the token limit: 96 characters are accepted and 97 are
// refused with -2.
const std::string k96(96, 't');
const std::string k97(97, 't');

// Switch names ignore case and take one or two dashes. In the first case "-U admin -P pw" fills a
// type 4 record, leaves prog and file, and turns the values into XXXXX and XX, equal in length to
// the originals. Names of certificate and key files are not overwritten, but the key password is.
// Combinations that clash or lack a part give -15, a switch at the end without its value -14, and
// an unknown format or an overlong token -2. An encoded switch gives type 5 whether it comes
// before or after the user.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCredentialsTest,
    ::testing::Values(
        ParseCase{"userPassword", {"prog", "-U", "admin", "-P", "pw", "file"}, 0, 0, 4, "admin", "pw",
                  {"prog", "file"}, {"prog", "-U", "XXXXX", "-P", "XX", "file"}},
        ParseCase{"caseAndLongNames", {"prog", "--user", "a", "-pw", "b", "-x"}, 0, 0, 4, "a", "b",
                  {"prog", "-x"}, {"prog", "--user", "X", "-pw", "X", "-x"}},
        ParseCase{"singleDashOff", {"prog", "--USER", "a", "-P", "b"}, 0x1, 0, 4, "a", nullptr,
                  {"prog", "-P", "b"}, {"prog", "--USER", "X", "-P", "b"}},
        ParseCase{"shortFormsOff", {"prog", "-U", "x", "-QMXUSER", "y", "-bmcpw", "z"}, 0x2, 0, 4, "y", "z",
                  {"prog", "-U", "x"}, {"prog", "-U", "x", "-QMXUSER", "X", "-bmcpw", "X"}},
        ParseCase{"userOffPwOn", {"prog", "-USER", "x", "-PW", "y"}, 0x4, 0, 4, nullptr, "y",
                  {"prog", "-USER", "x"}, {"prog", "-USER", "x", "-PW", "X"}},
        ParseCase{"encodedAfterwards", {"p", "-u", "e1", "-p", "e2", "-enc"}, 0, 0, 5, "e1", "e2", {"p"},
                  {"p", "-u", "XX", "-p", "XX", "-enc"}},
        ParseCase{"encodedBefore", {"p", "-credfmt", "ENCODED", "-u", "e1"}, 0, 0, 5, "e1", nullptr, {"p"},
                  {"p", "-credfmt", "ENCODED", "-u", "XX"}},
        ParseCase{"plainIsTheDefault", {"p", "-credfmt", "plain", "-u", "a"}, 0, 0, 4, "a", nullptr, {"p"},
                  {"p", "-credfmt", "plain", "-u", "X"}},
        ParseCase{"certificateAfterUser", {"p", "-U", "a", "-CERT", "c"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"certificateWithoutKey", {"p", "-cert", "c.pem"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"pfxWithCertificate", {"p", "-pfx", "a.pfx", "-cert", "c", "-key", "k"}, 0, -15, 0, nullptr,
                  nullptr, {}, {}},
        ParseCase{"namedWithKey", {"p", "-nc", "n", "-key", "k"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"certificateAndKey", {"p", "-certfile", "c", "-QMXKEY", "k", "-kp", "kpw"}, 0, 0, 6, nullptr,
                  nullptr, {"p"}, {"p", "-certfile", "c", "-QMXKEY", "k", "-kp", "XXX"}},
        ParseCase{"pfxAlone", {"p", "-BMCPFX", "a.pfx"}, 0, 0, 6, nullptr, nullptr, {"p"}, {}},
        ParseCase{"pfxOffKeepsIt", {"p", "-pfx", "a.pfx"}, 0x40, 0, 0, nullptr, nullptr, {"p", "-pfx", "a.pfx"},
                  {}},
        ParseCase{"token96", {"p", "-ST", k96}, 0, 0, 9, nullptr, nullptr, {"p"},
                  {"p", "-ST", std::string(96, 'X')}},
        ParseCase{"token97", {"p", "-AUTHTOKEN", k97}, 0, -2, 0, nullptr, nullptr, {}, {}},
        ParseCase{"missingValue", {"p", "x", "-U"}, 0, -14, 0, nullptr, nullptr, {}, {}},
        ParseCase{"nosec", {"p", "--nosec", "x"}, 0, 0, 1, nullptr, nullptr, {"p", "x"}, {}},
        ParseCase{"nosecAfterUser", {"p", "-U", "a", "-NOSEC"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"userAfterNosec", {"p", "-NOSEC", "-U", "a"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"plainAfterEncoded", {"p", "-ENC", "-CREDFMT", "plain"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"unknownFormat", {"p", "-credfmt", "weird"}, 0, -2, 0, nullptr, nullptr, {}, {}},
        ParseCase{"smartCard", {"p", "-SMARTCARD"}, 0, 0, 7, nullptr, nullptr, {"p"}, {}},
        ParseCase{"smartCardAfterToken", {"p", "-st", "t", "-cac"}, 0, -15, 0, nullptr, nullptr, {}, {}},
        ParseCase{"dashesAlone", {"p", "-", "--", "---"}, 0, 0, 0, nullptr, nullptr, {"p", "-", "--", "---"}, {}},
        ParseCase{"repeatedUser", {"p", "-U", "a", "-U", "b"}, 0, 0, 4, "b", nullptr, {"p"},
                  {"p", "-U", "X", "-U", "X"}},
        ParseCase{"programOnly", {"p"}, 0, 0, 0, nullptr, nullptr, {"p"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The -enc switch comes last here and still marks the key password given before it, while the
// record stays a certificate record.
TEST(ParseCredentials, KeyPasswordFollowsTheEncodedState)
{
    std::vector<std::string> storage = {"p", "-cert", "c", "-key", "k", "-kp", "s", "-enc"};
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    int argc = int(argv.size());
    char **vector = argv.data();
    Record record;
    ASSERT_EQ(0, ParseCredentials(&record, &argc, &vector, 0));
    FreeMemory(vector);
    EXPECT_EQ(kCredentialCertificate, record.type);
    EXPECT_STREQ("c", record.certificate.certificateFile);
    EXPECT_STREQ("k", record.certificate.privateKeyFile);
    // The value in the argument text has been overwritten by now, as the certificateAndKey case
    // shows, so "s" can only come from a copy that the record owns.
    EXPECT_STREQ("s", record.certificate.keyPassword);
    EXPECT_EQ(1, record.certificate.keyPasswordEncoded);
}

TEST(ParseCredentials, CredentialFileSwitch)
{
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("creds"), "user=fromfile\npassword=pw\n");
    // The user given first is dropped when the file is loaded, because its contents replace the
    // whole record. Of the six arguments, p and rest remain.
    std::vector<std::string> storage = {"p", "-U", "first", "--credfile", dir.file("creds"), "rest"};
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    int argc = int(argv.size());
    char **vector = argv.data();
    Record record;
    ASSERT_EQ(0, ParseCredentials(&record, &argc, &vector, 0));
    EXPECT_EQ(2, argc);
    EXPECT_STREQ("rest", vector[1]);
    FreeMemory(vector);
    EXPECT_EQ(kCredentialUserPassword, record.type);
    EXPECT_STREQ("fromfile", record.user.userName);

    // Assigning to storage replaces its strings, so the old pointers in argv are stale and have to
    // be collected again.
    storage = {"p", "-C", dir.file("missing")};
    argv.clear();
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argc = int(argv.size());
    vector = argv.data();
    // A fresh record is used because the first one still owns the texts loaded from the file. The
    // -1 is the code that LoadCredentialsFromFile gives for a file it cannot read, and after a
    // failure there is no new vector to free.
    Record failed;
    EXPECT_EQ(-1, ParseCredentials(&failed, &argc, &vector, 0));
}

TEST(ParseCredentials, SecretsNeverReachTheDebugLog)
{
    zuvtest::TempDir dir;
    DebugLogEnable(nullptr, dir.file("debug.log").c_str(), nullptr);
    // The token clashes with the user and password before it, so the call ends in -15, but only
    // after both have been parsed and logged.
    std::vector<std::string> storage = {"p", "-U", "admin", "-P", "pw-123456", "-ST", "tok-98765"};
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    int argc = int(argv.size());
    char **vector = argv.data();
    Record record;
    EXPECT_EQ(-15, ParseCredentials(&record, &argc, &vector, 0));
    Credentials plain{};
    plain.type = kCredentialUserPassword;
    plain.user.userName = "admin";
    plain.user.password = "pw-123456";
    // Saving and loading take place while the log is still on, so that their messages are searched
    // for the password as well.
    EXPECT_EQ(0, SaveCredentialsToFile(&plain, dir.file("creds").c_str()));
    Record loaded;
    EXPECT_EQ(0, LoadCredentialsFromFile(&loaded, dir.file("creds").c_str()));
    DebugLogReset();
    const std::string log = zuvtest::readFile(dir.file("debug.log"));
    // These finds show that logging really was active; with an empty log the checks for absent
    // secrets would pass without proving anything.
    EXPECT_NE(std::string::npos, log.find("ParseCredentials: User name = admin\n"));
    EXPECT_NE(std::string::npos, log.find("ParseCredentials: User password = (hidden)\n"));
    EXPECT_NE(std::string::npos, log.find("SaveCredentialsToFile: Saved to "));
    EXPECT_EQ(std::string::npos, log.find("pw-123456"));
    // The encoded password must stay out of the log too, since DecodeCredentialText turns it back
    // into plain text.
    EXPECT_EQ(std::string::npos, log.find(loaded.user.password));
}

// ---- The credential file ----

TEST(CredentialFile, SaveCreatesAPrivateFileThatLoadsBack)
{
    zuvtest::TempDir dir;
    const std::string path = dir.file("creds");
    // An older file readable by others is replaced, not reused.
    zuvtest::writeFile(path, "old");
    // The mode is set explicitly so that the starting point does not depend on the umask of
    // whoever runs the test.
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    Credentials plain{};
    plain.type = kCredentialUserPassword;
    plain.user.userName = "admin";
    // The blanks at both ends would be trimmed from a plain password line; they survive because
    // the password is written in encoded form.
    plain.user.password = " pass word ";
    ASSERT_EQ(0, SaveCredentialsToFile(&plain, path.c_str()));

    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    const std::string text = zuvtest::readFile(path);
    const std::string head = "# Management processor credentials\ncredfmt=encoded\nuser=";
    ASSERT_EQ(0u, text.find(head)) << text;
    const size_t userEnd = text.find('\n', head.size());
    const std::string user = text.substr(head.size(), userEnd - head.size());
    ASSERT_EQ(0u, text.compare(userEnd + 1, 9, "password="));
    // The value starts after the newline and the nine characters of "password=", at userEnd + 10.
    // Leaving out the final newline as well gives a length of size - userEnd - 11.
    const std::string password = text.substr(userEnd + 10, text.size() - userEnd - 11);
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ("admin", decoded(user.c_str()));
    EXPECT_EQ(" pass word ", decoded(password.c_str()));
    EXPECT_EQ(std::string::npos, text.find("admin"));

    Record loaded;
    // Loading does not decode: the record gets the encoded type and exactly the texts cut from the
    // file above.
    ASSERT_EQ(0, LoadCredentialsFromFile(&loaded, path.c_str()));
    EXPECT_EQ(kCredentialEncodedUserPassword, loaded.type);
    EXPECT_EQ(user, loaded.user.userName);
    EXPECT_EQ(password, loaded.user.password);

    // Saving the encoded record writes its texts unchanged.
    const std::string again = dir.file("again");
    ASSERT_EQ(0, SaveCredentialsToFile(&loaded, again.c_str()));
    EXPECT_EQ(text, zuvtest::readFile(again));
}

TEST(CredentialFile, SaveRefusals)
{
    zuvtest::TempDir dir;
    Credentials token{};
    token.type = kCredentialSessionToken;
    // A record that is not a user and password gets -16, and the next line checks that not even an
    // empty file was left behind.
    EXPECT_EQ(-16, SaveCredentialsToFile(&token, dir.file("t").c_str()));
    EXPECT_FALSE(zuvtest::runShell("test -e " + dir.file("t")) == 0);
    Credentials plain{};
    plain.type = kCredentialUserPassword;
    plain.user.userName = "a";
    plain.user.password = "b";
    // The directory "missing" does not exist, so the file cannot be created and the result is -1,
    // not the -16 for an unsuitable record.
    EXPECT_EQ(-1, SaveCredentialsToFile(&plain, dir.file("missing/creds").c_str()));
}

struct LoadCase
{
    const char *name;
    const char *text;
    int32_t result;
    int32_t type;
    const char *user;
    const char *password;
};
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class LoadCredentialsTest : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(LoadCredentialsTest, Loads)
{
    const LoadCase &c = GetParam();
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("creds"), c.text);
    Record record;
    // What the record held before is released first.
    record.type = kCredentialUserPassword;
    // The text must come from StrDup because the record releases it; a string literal could not be
    // freed.
    record.user.userName = StrDup("previous");
    ASSERT_EQ(c.result, LoadCredentialsFromFile(&record, dir.file("creds").c_str()));
    EXPECT_EQ(c.type, record.type);
    if (c.result == 0) {
        EXPECT_STREQ(c.user, record.user.userName);
        EXPECT_STREQ(c.password, record.user.password);
    } else {
        // Once the file has been read, a missing user or password clears the record completely,
        // and "previous" is gone as well.
        const Credentials zero{};
        EXPECT_EQ(0, std::memcmp(&zero, static_cast<Credentials *>(&record), sizeof zero));
    }
}

// Keys ignore case, and blanks around a value are trimmed while inner ones stay: "  User = a b "
// gives "a b". Lines starting with # or ;, unknown keys and lines without an equals sign are
// skipped. A repeated key takes its last value, and the last line needs no newline. An empty
// password line counts as a password, but a missing one gives -16.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCredentialsTest,
    ::testing::Values(LoadCase{"plain", "user=a\npassword=b\n", 0, 4, "a", "b"},
                      LoadCase{"encodedAnyCase", "CredFmt = ENCODED\r\nuser=x\r\npassword=y\r\n", 0, 5, "x", "y"},
                      LoadCase{"commentsAndSpace",
                               "# comment\n  ; other\n\n  User = a b \npassword= p \nbogus=1\nnoequals\n", 0, 4,
                               "a b", "p"},
                      LoadCase{"laterLineWins", "user=a\nuser=c\npassword=b", 0, 4, "c", "b"},
                      LoadCase{"unknownFormatIgnored", "credfmt=weird\nuser=a\npassword=b", 0, 4, "a", "b"},
                      LoadCase{"emptyPassword", "user=a\npassword=\n", 0, 4, "a", ""},
                      LoadCase{"noUser", "password=b\n", -16, 0, nullptr, nullptr},
                      LoadCase{"noPassword", "credfmt=encoded\nuser=a\n", -16, 0, nullptr, nullptr},
                      LoadCase{"empty", "", -16, 0, nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A file that cannot be opened must not cost the caller the record it already has. This differs
// from a file that is read but found incomplete, which clears it.
TEST(CredentialFile, UnreadableFileLeavesTheRecord)
{
    Record record;
    record.type = kCredentialUserPassword;
    record.user.userName = StrDup("kept");
    EXPECT_EQ(-1, LoadCredentialsFromFile(&record, "/nonexistent/creds"));
    EXPECT_STREQ("kept", record.user.userName);
}

} // namespace
