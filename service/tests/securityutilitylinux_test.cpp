// labels: unit
// Package verification against the real tools: packages built with rpmbuild and
// signed with rpmsign by throwaway keys of a private GNUPGHOME, checksum lists
// from sha512sum with detached gpg signatures, update-manager hash files signed
// by the baseline builder with the process's throwaway trust anchor. The
// agent's rpm database and record live in the
// private /opt/zuv of the test's namespace.
#include "securityutilitylinux.h"
#include "global.h"
#include "logger.h"

#include "support/baseline.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simtools.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>

// Checks packages, keys and update-manager files made with real tools, judging each by a return
// code of 0 or 1 and by text in the log. A typical case accepts a key, stages files, lists their
// digests, signs the list and then alters something before asking for the verdict. That order
// matters, because lists and signatures cover the bytes present when they are made. The
// accepted-key record and the rpm database lie at fixed paths that outlive a case, so SetUp
// removes them. Later fixtures extend the base one with trees, anchor keys or altered rpm answers.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using zuvtest::TempDir;

// Makes one shell word of the text. Inside single quotes only the quote itself is special, so it
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. Blanks, dollar signs and backticks then reach the tool as they stand.
std::string quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A non-zero status is recorded as a non-fatal failure and the output is still returned, so the
// case goes on. The appended 2>&1 belongs to the last command of a pipeline, and where that
// command already redirects its output to a file, its error text goes there too.
std::string run(const std::string &command)
{
    std::string output;
    const int status = zuvtest::runShell(command + " 2>&1", &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// The sequence of std::mt19937 is fixed by the C++ standard, so the same length and seed give the
// same text again. Cases use one seed to keep a file's digest and another to change it.
std::string randomText(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string text(n, ' ');
    for (char &c : text)
        c = static_cast<char>('a' + generator() % 26);
    return text;
}

// A SHA-512 digest is 64 bytes, printed as 128 hex digits at the start of the line. The cut holds
// for paths without a backslash or line break; for those sha512sum puts a backslash in front of
// the digest.
std::string sha512(const std::string &path)
{
    return run("sha512sum " + quote(path)).substr(0, 128);
}

QString q(const std::string &text) { return QString::fromStdString(text); }

// Throwaway OpenPGP keys and the packages and signatures made with them.
class CSigningKit
{
public:
    struct Key
    {
        std::string keyId;         // 16 hex digits, upper case
        std::string creationTime;  // 8 hex digits, lower case
        std::string publicKeyFile; // ASCII-armoured
        // The last eight of the sixteen digits, in lower case, which is how rpm writes a key in a
        // package name.
        std::string shortId() const;
        // rpm keeps an imported key as a package named after its short id and creation time. The
        // id 0123456789ABCDEF with the time 5f5e1000 gives gpg-pubkey-89abcdef-5f5e1000, which can
        // be compared with the output of rpm -qa and with entries of the record.
        std::string rpmPackage() const { return "gpg-pubkey-" + shortId() + "-" + creationTime; }
    };

    // The home lies inside m_dir, so m_dir has to be declared, and thus constructed, before
    // m_home. Access is cut to the owner because gpg warns about a home that others can open, and
    // run() would mix that warning into the output it returns.
    CSigningKit() : m_home(m_dir.file("gnupg")) { fs::create_directory(m_home); fs::permissions(m_home, fs::perms::owner_all); }
    // gpg starts an agent for its home directory. It is stopped here, in the destructor's body,
    // while the directory still exists; m_dir is destroyed only afterwards. The status is ignored,
    // as there may be nothing to stop.
    ~CSigningKit() { zuvtest::runShell("gpgconf --homedir " + quote(m_home) + " --kill all 2>&1"); }

    // Makes the key at the first request for a name and hands out the same one afterwards, so
    // signer, importer and expected package name agree within a case. The returned reference stays
    // valid while further keys are added, since inserting into a std::map moves no element.
    const Key &key(const std::string &name)
    {
        auto found = m_keys.find(name);
        if (found != m_keys.end())
            return found->second;
        // gpg looks up a plain name as a part of the user ID. Key names must therefore not contain
        // one another, or signing by name could pick the wrong key.
        const std::string uid = name + " <" + name + "@example.com>";
        // The empty passphrase and --batch keep gpg from asking. Naming the algorithm and the use
        // "sign" gives a primary key without a subkey, so signatures carry the same key id that
        // --list-keys shows for the primary key.
        run(gpg() + " --passphrase '' --quick-gen-key " + quote(uid) + " rsa2048 sign never");
        const std::string colons = run(gpg() + " --with-colons --list-keys " + quote(uid));
        Key key;
        // The record has the form pub:u:2048:1:0123456789ABCDEF:1600000000: and so on. Counted
        // from zero, field 4 is the key id and field 5 the creation time in seconds since 1970.
        // Without a pub record the first substr below throws and the case fails.
        const size_t pub = colons.find("pub:");
        std::vector<std::string> fields;
        size_t start = pub;
        for (int i = 0; i < 7; ++i) {
            const size_t end = colons.find(':', start);
            fields.push_back(colons.substr(start, end - start));
            start = end + 1;
        }
        key.keyId = fields.at(4);
        char created[16];
        // The decimal seconds turn into the eight hex digits that rpm uses as the key package's
        // release: 1600000000 becomes 5f5e1000.
        std::snprintf(created, sizeof created, "%08lx", std::stoul(fields.at(5)));
        key.creationTime = created;
        key.publicKeyFile = m_dir.file(name + ".asc");
        run(gpg() + " --armor --export " + quote(uid) + " > " + quote(key.publicKeyFile));
        // Stored only once all fields are filled, so a later lookup finds a complete key.
        return m_keys.emplace(name, key).first->second;
    }

    // An unsigned noarch package whose description says what a caller wants.
    std::string buildRpm(const std::string &name, const std::string &description = "a package")
    {
        // A build tree per package name keeps packages of different names apart; building the same
        // name again writes over the earlier package.
        const std::string top = m_dir.file("rpmbuild-" + name);
        fs::create_directories(top + "/SPECS");
        // The empty %files section is needed: without it rpmbuild writes no binary package.
        // Version, release and architecture have to agree with the file name put together at the
        // end of this method.
        zuvtest::writeFile(top + "/SPECS/p.spec",
                           "Name: " + name + "\nVersion: 1.0\nRelease: 1\nSummary: test\n"
                           "License: none\nBuildArch: noarch\n%description\n" + description +
                               "\n%files\n");
        run("rpmbuild --define " + quote("_topdir " + top) + " -bb " + quote(top + "/SPECS/p.spec"));
        return top + "/RPMS/noarch/" + name + "-1.0-1.noarch.rpm";
    }

    void signRpm(const std::string &rpm, const std::string &keyName)
    {
        // Makes sure the key exists in the home before rpmsign asks gpg for it by name; the
        // returned reference is not needed.
        key(keyName);
        // rpmsign starts gpg itself, so the home is passed in the environment rather than as an
        // option. The package is signed in place, and the empty standard input keeps a prompt from
        // waiting for an answer.
        run("GNUPGHOME=" + quote(m_home) + " rpmsign --define '__gpg /usr/bin/gpg' --define " +
            quote("_gpg_name " + keyName) + " --addsign " + quote(rpm) + " < /dev/null");
    }

    // Writes the signature next to the file under its name plus ".sig". With --yes an earlier
    // signature is replaced. The signature covers the bytes of this moment, so a file changed
    // later no longer agrees with it.
    void signDetached(const std::string &file, const std::string &keyName)
    {
        key(keyName);
        run(gpg() + " --yes --local-user " + quote(keyName) + " --detach-sign -o " +
            quote(file + ".sig") + " " + quote(file));
    }

private:
    std::string gpg() const { return "gpg --homedir " + quote(m_home) + " --batch"; }

    // Declared before m_home, whose value is a path inside it.
    TempDir m_dir;
    std::string m_home;
    std::map<std::string, Key> m_keys;
};

std::string CSigningKit::Key::shortId() const
{
    // Expects the full sixteen digits that key() stores: 0123456789ABCDEF gives 89ABCDEF here, put
    // into lower case below.
    std::string id = keyId.substr(8);
    for (char &c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

// Base of the fixtures below. GoogleTest builds a new object for each case, so keys, staging
// directory, install directory and log start afresh, while the record and the rpm database at
// their fixed paths would carry over without SetUp.
class SecurityUtilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every case starts without keys: an earlier case's record and rpm
        // database would make its imports look already done.
        fs::remove(CSecurityUtilityLinux::kImportedKeysRecord);
        fs::remove_all(CSecurityUtilityLinux::kRpmDatabase);
        m_logger = new CLogger(QStringLiteral("Global"), true, 3);
        m_logger->initialize();
        // A log file of the case's own, which logged() reads back; the messages searched for by
        // the cases all come from it.
        g_globalLogFile = q(m_logDir.file("zuv_1.log"));
        m_logger->addLogFile(g_globalLogFile, QStringLiteral("ZUV Log"));
        g_globalLogger = m_logger;
        fs::create_directories(m_install.file("bin"));
        fs::create_directories(m_install.file("data"));
        // The application directory is bin, with data beside it, as in an installed program. Lists
        // and keys that a case writes through data() thereby count as installed with the program
        // rather than shipped in the staging directory.
        g_applicationDirectory = QDir(q(m_install.file("bin")));
        // Taken last, for the comparison in TearDown.
        m_startDirectory = QDir::currentPath();
    }
    void TearDown() override
    {
        EXPECT_EQ(QDir::currentPath(), m_startDirectory) << "the working directory is restored";
        // The global pointer is cleared before the logger is deleted, so that nothing can log
        // through a dangling pointer in between.
        g_globalLogger = nullptr;
        delete m_logger;
    }

    // The whole log of the case so far. A text found after a second check may stem from the first
    // one, so cases that check twice look for a message that only the later outcome writes.
    std::string logged() const { return zuvtest::readFile(m_logDir.file("zuv_1.log")); }
    std::string stage(const std::string &name) const { return m_stage.file(name); }
    std::string data(const std::string &name) const { return m_install.file("data/" + name); }
    // Gives an empty string both for a missing record and for an empty one; a case that must tell
    // them apart asks for the file itself.
    static std::string record()
    {
        const QString path = QString::fromLatin1(CSecurityUtilityLinux::kImportedKeysRecord);
        return QFileInfo::exists(path) ? zuvtest::readFile(path.toStdString()) : std::string();
    }

    // What an administrator does with IMPORTKEYS: the key becomes accepted.
    void acceptKey(const std::string &keyName)
    {
        // The directory goes away when this helper returns, so the import has to be complete by
        // then. The file needs the suffix ".pub". A failed ASSERT_EQ leaves only this helper, and
        // the calling case runs on.
        TempDir keys;
        fs::copy_file(m_kit.key(keyName).publicKeyFile, keys.file(keyName + ".pub"));
        ASSERT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0) << logged();
    }
    // A key in the agent's rpm database that no administrator accepted.
    void installKeyOnly(const std::string &keyName)
    {
        // Goes straight to rpm and past the utility, so the key is in the database but not in the
        // record. rpm can then check a signature by this key although nobody accepted its maker.
        fs::create_directories(CSecurityUtilityLinux::kRpmDatabase);
        run(std::string("rpm --dbpath ") + CSecurityUtilityLinux::kRpmDatabase + " --import " +
            quote(m_kit.key(keyName).publicKeyFile));
    }

    // Writing the same name again with another seed replaces the file and so changes its digest,
    // which is how cases alter a file after it was listed.
    void addVnpak(const std::string &name, unsigned seed)
    {
        zuvtest::writeFile(stage(name), randomText(4000, seed));
    }
    void addRpm(const std::string &name, const std::string &signer)
    {
        // Numbered package names, pkg0, pkg1 and so on, keep the builds apart whatever the staged
        // file is called. An empty signer leaves the package unsigned. The copy throws if the
        // target exists, so a name can be staged once per case.
        const std::string built = m_kit.buildRpm("pkg" + std::to_string(m_rpmCount++));
        if (!signer.empty())
            m_kit.signRpm(built, signer);
        fs::copy_file(built, stage(name));
    }
    // A checksum list over files of the staging directory, written to path.
    void writeList(const std::string &path, const std::vector<std::string> &names)
    {
        // Writes the form of sha512sum: digest, two blanks, name relative to the staging
        // directory. The digests are taken now, so the files must be staged first, and a later
        // change to one shows as a mismatch.
        std::string text;
        for (const std::string &name : names)
            text += sha512(stage(name)) + "  " + name + "\n";
        zuvtest::writeFile(path, text);
    }
    std::string shippedList() const { return stage(CSecurityUtilityLinux::kChecksumListName); }

    int verify() { return m_utility.verifyComponents(q(m_stage.path())); }

    CSigningKit m_kit;
    CSecurityUtilityLinux m_utility;
    TempDir m_stage;
    TempDir m_install;
    // Source of the distinct package names in addRpm.
    int m_rpmCount = 0;

private:
    TempDir m_logDir;
    CLogger *m_logger = nullptr;
    QString m_startDirectory;
};

// ---- Staging directories and their verdicts ----

struct StagingCase
{
    const char *name;
    // Receives the base fixture because the concrete one is declared further down; the lambdas
    // cast it back.
    std::function<void(SecurityUtilityTest &)> arrange;
    int expected;
};

// GoogleTest prints this name for a parameter instead of the bytes of the struct.
void PrintTo(const StagingCase &c, std::ostream *os) { *os << c.name; }

// The lambdas of the case table stand outside the class and cannot reach protected members. The
// using-declarations make public just those members the table works with.
class StagingVerdictTest : public SecurityUtilityTest,
                           public ::testing::WithParamInterface<StagingCase>
{
public:
    using SecurityUtilityTest::acceptKey;
    using SecurityUtilityTest::addRpm;
    using SecurityUtilityTest::addVnpak;
    using SecurityUtilityTest::installKeyOnly;
    using SecurityUtilityTest::m_kit;
    using SecurityUtilityTest::shippedList;
    using SecurityUtilityTest::stage;
    using SecurityUtilityTest::data;
    using SecurityUtilityTest::writeList;
};

TEST_P(StagingVerdictTest, Verdict)
{
    // The arrangement comes first, then the verdict, then a look at the rpm database, so the last
    // check also covers what the verification itself might have added.
    GetParam().arrange(*this);
    EXPECT_EQ(verify(), GetParam().expected) << logged();
    // Staging never adds a key: the database holds what IMPORTKEYS put there.
    const std::string installed =
        run(std::string("rpm --dbpath ") + CSecurityUtilityLinux::kRpmDatabase + " -qa");
    // Compares two truths: whether the stranger's key is installed, and whether this is one of the
    // two cases that installed it themselves. The names are compared as std::string because
    // comparing two const char pointers would compare addresses. A case that did not use the
    // stranger gets that key made here, without importing it.
    EXPECT_EQ(installed.find(m_kit.key("stranger").rpmPackage()) != std::string::npos,
              GetParam().name == std::string("SignedByInstalledKeyNotAccepted") ||
                  GetParam().name == std::string("ShippedListSignedByKeyNotAccepted"))
        << installed;
}

const StagingCase kStagingCases[] = {
    {"Empty", [](SecurityUtilityTest &) {}, 0},
    {"SignedByAcceptedKey",
     [](SecurityUtilityTest &t) {
         // The cast is valid because Verdict passes itself, and it is a StagingVerdictTest.
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addRpm("tool.rpm", "maker");
     },
     0},
    // A package's name from the listing, starting with ":", still names the
    // staging directory's file.
    {"SignedByAcceptedKeyNamedWithAColon",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addRpm(":tool.rpm", "maker");
     },
     0},
    {"SignedByKeyNotInTheDatabase",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         // Accepting the maker first means that a record and a database exist. The refusal then
         // concerns the package's signer and not an empty list of accepted keys.
         s.acceptKey("maker");
         s.addRpm("tool.rpm", "stranger");
     },
     1},
    {"SignedByInstalledKeyNotAccepted",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         // Unlike the case before, rpm knows this key and can confirm the signature; the verdict
         // is still 1 because the record does not name the signer.
         s.installKeyOnly("stranger");
         s.addRpm("tool.rpm", "stranger");
     },
     1},
    {"Unsigned",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addRpm("tool.rpm", "");
     },
     1},
    {"UnsignedCoveredBySignedList",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addRpm("tool.rpm", "");
         // An unsigned package can pass through the signed list instead. The order is fixed: stage
         // the package, list its digest, sign the list.
         s.writeList(s.shippedList(), {"tool.rpm"});
         s.m_kit.signDetached(s.shippedList(), "maker");
     },
     0},
    {"VnpakCoveredBySignedList",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addVnpak("fw.vnpak", 1);
         // The upper-case suffix stands beside a lower-case one, so both spellings occur in one
         // signed list.
         s.addVnpak("nic.VNPAK", 2);
         s.writeList(s.shippedList(), {"fw.vnpak", "nic.VNPAK"});
         s.m_kit.signDetached(s.shippedList(), "maker");
     },
     0},
    {"VnpakChangedAfterListing",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addVnpak("fw.vnpak", 1);
         s.writeList(s.shippedList(), {"fw.vnpak"});
         s.m_kit.signDetached(s.shippedList(), "maker");
         // The list and its signature still agree with each other, but the listed digest belongs
         // to seed 1 and the staged bytes now come from seed 99.
         s.addVnpak("fw.vnpak", 99);
     },
     1},
    {"NameTailOfAListedName",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addVnpak("ab.vnpak", 1);
         s.addVnpak("b.vnpak", 2);
         // b.vnpak has no line of its own here; the listed name ab.vnpak merely ends with it. A
         // tail of another name must not count as an entry, so the verdict is 1.
         s.writeList(s.shippedList(), {"ab.vnpak"});
         s.m_kit.signDetached(s.shippedList(), "maker");
     },
     1},
    {"ShippedListWithoutSignature",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addVnpak("fw.vnpak", 1);
         s.writeList(s.shippedList(), {"fw.vnpak"});
     },
     1},
    {"ShippedListSignedByKeyNotAccepted",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.installKeyOnly("stranger");
         s.addVnpak("fw.vnpak", 1);
         s.writeList(s.shippedList(), {"fw.vnpak"});
         // The signature itself is sound, and rpm has the key, but the signer was not accepted, so
         // the list counts for nothing.
         s.m_kit.signDetached(s.shippedList(), "stranger");
     },
     1},
    {"ShippedListChangedAfterSigning",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         s.addVnpak("fw.vnpak", 1);
         s.addVnpak("evil.vnpak", 2);
         s.writeList(s.shippedList(), {"fw.vnpak"});
         s.m_kit.signDetached(s.shippedList(), "maker");
         // Both digests in the new list are right. What no longer fits is the signature, made over
         // the list with a single line, so the files cannot pass by correct digests alone.
         s.writeList(s.shippedList(), {"fw.vnpak", "evil.vnpak"});
     },
     1},
    {"BaselineShipsItsOwnPublicKey",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         const std::string key = s.m_kit.key("stranger").publicKeyFile;
         // The stranger's key is laid out three ways: under keys with its full id, at the top with
         // its last eight digits, and under a fixed name. None of them makes the signer accepted,
         // and Verdict checks that the key did not get into the database.
         fs::create_directories(s.stage("keys"));
         fs::copy_file(key, s.stage("keys/" + s.m_kit.key("stranger").keyId + ".pub"));
         fs::copy_file(key, s.stage(s.m_kit.key("stranger").keyId.substr(8) + ".pub"));
         fs::copy_file(key, s.stage("Fyx.pub"));
         s.addRpm("tool.rpm", "stranger");
     },
     1},
    {"ListInstalledWithTheProgram",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.addVnpak("fw.vnpak", 1);
         // The same kind of list without a signature fails in the staging directory but passes
         // from data, and here no key was accepted at all. Where the list lies decides whether it
         // needs a signature.
         s.writeList(s.data(CSecurityUtilityLinux::kChecksumListName), {"fw.vnpak"});
     },
     0},
    {"BlankQuoteDashAndShellTextInNames",
     [](SecurityUtilityTest &t) {
         auto &s = static_cast<StagingVerdictTest &>(t);
         s.acceptKey("maker");
         // Names a shell or an option parser would take for something else: a blank, a quote, a
         // leading dash, a command substitution and a command separator. A verdict of 0 requires
         // that they reach the tools as plain file names.
         const std::vector<std::string> names{"a b.vnpak", "it's.vnpak", "-c.vnpak",
                                              "$(touch pwned).vnpak", "x;touch pwned.vnpak"};
         unsigned seed = 10;
         for (const std::string &name : names)
             s.addVnpak(name, seed++);
         s.writeList(s.shippedList(), names);
         s.m_kit.signDetached(s.shippedList(), "maker");
         s.addRpm("-n o'dd $(touch pwned).rpm", "maker");
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Staging, StagingVerdictTest, ::testing::ValuesIn(kStagingCases),
                         [](const ::testing::TestParamInfo<StagingCase> &info) {
                             // GoogleTest appends this to the test's name, so the names in the
                             // table must be unique and hold nothing but letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

TEST_F(SecurityUtilityTest, OddNamesAreNamesAndNothingRuns)
{
    acceptKey("maker");
    addVnpak("$(touch pwned).vnpak", 1);
    addVnpak("`touch pwned`.vnpak", 2);
    // Of the two odd names just the first is listed, so the log has to name the second, character
    // for character, as the one not verified.
    writeList(shippedList(), {"$(touch pwned).vnpak"});
    m_kit.signDetached(shippedList(), "maker");
    EXPECT_EQ(verify(), 1);
    EXPECT_NE(logged().find("The components not verified are=[`touch pwned`.vnpak]"), std::string::npos)
        << logged();
    // touch would leave its file in the directory where the command ran, so both the staging
    // directory and the current one are looked at.
    EXPECT_FALSE(fs::exists(stage("pwned")));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(SecurityUtilityTest, KeyDirectoryBelowTheProductRoot)
{
    const std::string staging = "/opt/zuv/tmp/stagingdirectory";
    fs::create_directories(staging);
    // The staging directory is empty and passes, yet verification leaves a keys directory directly
    // inside it. The next checks make sure that the absolute path was not rebuilt below the
    // staging directory.
    EXPECT_EQ(m_utility.verifyComponents(q(staging)), 0) << logged();
    EXPECT_TRUE(fs::is_directory(staging + "/keys"));
    EXPECT_FALSE(fs::exists(staging + "/opt"));
    EXPECT_FALSE(fs::exists(staging + "/tmp"));
}

TEST_F(SecurityUtilityTest, FailedVnpakIsNamedInTheFinalLine)
{
    acceptKey("maker");
    addVnpak("fw.vnpak", 1);
    addVnpak("bad.vnpak", 2);
    writeList(shippedList(), {"fw.vnpak", "bad.vnpak"});
    m_kit.signDetached(shippedList(), "maker");
    // Changed after listing and signing. fw.vnpak from the same list still verifies, so the final
    // line may name bad.vnpak alone.
    addVnpak("bad.vnpak", 3);
    EXPECT_EQ(verify(), 1);
    EXPECT_NE(logged().find("The components not verified are=[bad.vnpak]."), std::string::npos) << logged();
    EXPECT_NE(logged().find("SHA512SUM verification of VNPAKs has failed."), std::string::npos);
}

TEST_F(SecurityUtilityTest, FirstSignerCheckWithoutRecordFindsTheListEmpty)
{
    // The key is in the database without a record, so rpm confirms the signature and the check
    // fails at the comparison with the accepted keys.
    installKeyOnly("maker");
    addRpm("tool.rpm", "maker");
    EXPECT_EQ(verify(), 1);
    EXPECT_NE(logged().find("GPG key imported list was empty. Verification failed for [tool.rpm]"),
              std::string::npos)
        << logged();
}

// ---- Single packages ----

TEST_F(SecurityUtilityTest, ChecksigOfOnePackage)
{
    acceptKey("maker");
    addRpm("good.rpm", "maker");
    addRpm("plain.rpm", "");
    // This signer's key is not in the agent's database, so rpm cannot confirm the signature and
    // the check gives 1.
    addRpm("stranger.rpm", "stranger");
    EXPECT_EQ(m_utility.verifyRpmChecksig(q(stage("good.rpm"))), 0) << logged();
    // Digests alone prove nothing about the maker: an unsigned package fails.
    EXPECT_EQ(m_utility.verifyRpmChecksig(q(stage("plain.rpm"))), 1) << logged();
    EXPECT_EQ(m_utility.verifyRpmChecksig(q(stage("stranger.rpm"))), 1);
    // One byte of the signed payload changed.
    addRpm("changed.rpm", "maker");
    {
        std::fstream file(stage("changed.rpm"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(-16, std::ios::end);
        // Reading moves the position on by one, hence the second seek below. XOR with a non-zero
        // value is certain to change the byte, whatever it was. The stream's block ends before the
        // check, which writes the change to the file.
        const char byte = static_cast<char>(file.get() ^ 0x5a);
        file.seekp(-16, std::ios::end);
        file.put(byte);
    }
    EXPECT_EQ(m_utility.verifyRpmChecksig(q(stage("changed.rpm"))), 1) << logged();
    EXPECT_EQ(m_utility.verifyRpmChecksig(q(stage("missing.rpm"))), 1);
    EXPECT_NE(logged().find("RPM Checksig verification failed for rpm : [" + stage("missing.rpm")),
              std::string::npos);
}

TEST(ChecksigSigned, OnlyAVerifiedSignatureOfThePackagePasses)
{
    // The whole line has to be the path followed by ": digests signatures OK". Digests without a
    // signature, a failed part, another path and further text behind the OK are each refused.
    const QString path = QStringLiteral("/s/zuv.rpm");
    EXPECT_TRUE(CSecurityUtilityLinux::checksigSigned(QStringLiteral("/s/zuv.rpm: digests signatures OK"), path));
    EXPECT_FALSE(CSecurityUtilityLinux::checksigSigned(QStringLiteral("/s/zuv.rpm: digests OK"), path));
    EXPECT_FALSE(CSecurityUtilityLinux::checksigSigned(QStringLiteral("/s/zuv.rpm: digests SIGNATURES NOT OK"), path));
    EXPECT_FALSE(CSecurityUtilityLinux::checksigSigned(QStringLiteral("/s/zuv.rpm: DIGESTS signatures NOT OK"), path));
    EXPECT_FALSE(CSecurityUtilityLinux::checksigSigned(QStringLiteral("/t/zuv.rpm: digests signatures OK"), path));
    EXPECT_FALSE(CSecurityUtilityLinux::checksigSigned(QStringLiteral("/s/zuv.rpm: digests signatures OK x"), path));
}

TEST_F(SecurityUtilityTest, SignerKeyIsOneOfTheMakersKeys)
{
    const CSigningKit::Key &maker = m_kit.key("maker");
    // This utility gets the maker's key as its list of known keys. No key is accepted in this
    // case, so the answer cannot come from the record that the staging cases depend on.
    CSecurityUtilityLinux utility({{q(maker.shortId()), q(maker.creationTime)}});
    const std::string signedRpm = m_kit.buildRpm("signed");
    m_kit.signRpm(signedRpm, "maker");
    const std::string strangerRpm = m_kit.buildRpm("stranger");
    m_kit.signRpm(strangerRpm, "stranger");
    // A package's own text cannot stand in for its signature.
    const std::string forged = m_kit.buildRpm("forged", "Signature : RSA/SHA512, Key ID 00000000" + maker.shortId());
    EXPECT_EQ(utility.verifyRpmSignerKey(q(signedRpm)), 0) << logged();
    EXPECT_EQ(utility.verifyRpmSignerKey(q(strangerRpm)), 1);
    EXPECT_EQ(utility.verifyRpmSignerKey(q(forged)), 1);
}

TEST_F(SecurityUtilityTest, ToolThatDoesNotStartFailsTheCheck)
{
    addRpm("good.rpm", "");
    TempDir emptyPath;
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable. The package is built before the switch, since rpmbuild is found
    // through PATH too.
    const std::string saved = std::getenv("PATH");
    setenv("PATH", emptyPath.path().c_str(), 1);
    const int checksig = m_utility.verifyRpmChecksig(q(stage("good.rpm")));
    const int known = m_utility.importKnownKeys();
    // Restored before the results are judged, because TearDown and the signing kit's destructor
    // still follow and the latter has to find gpgconf.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(checksig, 1);
    EXPECT_EQ(known, 1);
    EXPECT_NE(logged().find("Process start failed with command : rpm --dbpath"), std::string::npos) << logged();
}

// ---- One signature check over all packages ----

struct RunsCase
{
    const char *name;
    std::vector<int> sizes;  // the paths' lengths in bytes
    int maxBytes;
    std::vector<int> runs;   // the number of paths in each run
};

void PrintTo(const RunsCase &c, std::ostream *os) { *os << c.name; }

class ChecksigRunsTest : public ::testing::TestWithParam<RunsCase>
{
};

TEST_P(ChecksigRunsTest, KeepEachRunWithinItsBytes)
{
    QStringList paths;
    // Each path is one letter repeated, a different letter per position, so a lost, doubled or
    // reordered path shows in the comparison at the end.
    for (size_t i = 0; i < GetParam().sizes.size(); ++i)
        paths << QString(GetParam().sizes.at(i), QLatin1Char('a' + char(i % 26)));
    const QList<QStringList> runs = CSecurityUtilityLinux::checksigRuns(paths, GetParam().maxBytes);
    std::vector<int> counts;
    QStringList together;
    for (const QStringList &run : runs) {
        counts.push_back(run.size());
        together += run;
        int bytes = 0;
        // Each path costs its UTF-8 length plus one byte for its end.
        for (const QString &path : run)
            bytes += path.toUtf8().size() + 1;
        // A path longer than the limit cannot be split, so a run over the limit is allowed if it
        // holds that path alone.
        EXPECT_TRUE(bytes <= GetParam().maxBytes || run.size() == 1) << bytes;
    }
    EXPECT_EQ(counts, GetParam().runs);
    EXPECT_EQ(together, paths) << "every path once, in order";
}

// With the extra byte, {9, 9, 9} costs 10 + 10 + 10 = 30 and just fits, while {9, 9, 10} costs 31
// and breaks after the second path. The 40-byte path costs 41 and stays alone: the 5 before it
// ends its run, and the two after it share one of 12. A limit of 20 holds two paths of 9, so seven
// give 2, 2, 2 and 1.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ChecksigRunsTest,
    ::testing::Values(RunsCase{"NoPathNoRun", {}, 100, {}},
                      RunsCase{"AllInOne", {9, 9, 9}, 30, {3}},
                      RunsCase{"OneByteTooManyStartsAnother", {9, 9, 10}, 30, {2, 1}},
                      RunsCase{"LongerThanARunRunsAlone", {5, 40, 5, 5}, 30, {1, 1, 2}},
                      RunsCase{"SeveralRuns", {9, 9, 9, 9, 9, 9, 9}, 20, {2, 2, 2, 1}}),
    [](const ::testing::TestParamInfo<RunsCase> &info) { return std::string(info.param.name); });

TEST(ChecksigPassedIn, OnlyTheOneLineThatNamesAPackagePassesIt)
{
    const QStringList paths{QStringLiteral("/s/a.rpm"), QStringLiteral("/s/b.rpm"), QStringLiteral("/s/c.rpm"),
                            QStringLiteral("/s/a.rpm: d.rpm")};
    // This step looks for exactly one line with an OK verdict per package and does not ask for a
    // signature: in the second output below "digests OK" is enough for c. checksigSigned is the
    // stricter question.
    const QByteArray output = "/s/a.rpm: digests OK\n"
                              "/s/b.rpm: digests SIGNATURES NOT OK\n"
                              "/s/b.rpm: digests OK\n"
                              "/s/x.rpm: digests signatures OK\n"
                              "/s/a.rpm: d.rpm: digests signatures OK\n";
    // b has two lines, c none (the x line names no package of the run), and
    // the line of "a.rpm: d.rpm" starts with a's path too.
    EXPECT_EQ(CSecurityUtilityLinux::checksigPassedIn(output, paths), QStringList{QStringLiteral("/s/a.rpm: d.rpm")});
    // What rpm leaves for a file it cannot read: its path and colon before the
    // next package's line.
    EXPECT_EQ(CSecurityUtilityLinux::checksigPassedIn("/s/a.rpm:/s/b.rpm: digests OK\n/s/c.rpm: digests OK\n", paths),
              QStringList{QStringLiteral("/s/c.rpm")});
}

// The stand-in rpm of sim/bin in front of the real one, its answers changed
// by the knobs of a scenario directory of the case's own.
struct SharedCase
{
    // One altered answer of rpm and what must follow. The fields drop, notok and rename become
    // knob files; an empty one writes no file.
    const char *name;
    const char *drop;
    const char *notok;
    const char *rename;  // NAME<TAB>OTHER
    const char *notVerified;  // empty: the verification passes
    // One shared run plus one for each package that did not pass in it.
    int checksigRuns;
};

void PrintTo(const SharedCase &c, std::ostream *os) { *os << c.name; }

class SharedChecksigTest : public SecurityUtilityTest, public ::testing::WithParamInterface<SharedCase>
{
protected:
    // The knobs apply to rpm calls made after the file is written, so a case sets them once its
    // keys and packages are in place.
    void knob(const char *name, const char *lines)
    {
        if (lines && *lines)
            zuvtest::writeFile(m_tools.scenario().file(name), std::string(lines) + "\n");
    }
    // Each rpm call from here on, in call order, its arguments joined by blanks.
    void recordCalls() { fs::create_directory(m_tools.scenario().file("rpm-calls")); }
    // Directory order is unspecified, so the files are sorted by name to get the order of the
    // calls. The arguments are separated by zero bytes; turning those into blanks lets the test
    // look for an option as a whole word.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(m_tools.scenario().file("rpm-calls")))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> joined;
        for (const std::string &name : names) {
            std::string text = zuvtest::readFile(name);
            std::replace(text.begin(), text.end(), '\0', ' ');
            joined.push_back(text);
        }
        return joined;
    }

    zuvtest::SimTools m_tools;
};

TEST_P(SharedChecksigTest, EachPackageByTheLineThatNamesIt)
{
    const SharedCase &c = GetParam();
    acceptKey("maker");
    for (const char *name : {"a.rpm", "b.rpm", "c.rpm"})
        addRpm(name, "maker");
    // Set after the key import and the package builds, so that these still get unaltered answers.
    // Recording starts last of all, which keeps the import's own rpm calls out of the counts.
    knob("rpm-checksig-drop", c.drop);
    knob("rpm-checksig-notok", c.notok);
    knob("rpm-checksig-rename", c.rename);
    recordCalls();
    const std::string notVerified = c.notVerified;
    EXPECT_EQ(verify(), notVerified.empty() ? 0 : 1) << logged();
    if (!notVerified.empty()) {
        EXPECT_NE(logged().find("The components not verified are=[" + notVerified + "]."), std::string::npos)
            << logged();
    }
    int checksig = 0;
    int keyListings = 0;
    bool first = true;
    for (const std::string &call : calls()) {
        if (call.find(" --checksig ") != std::string::npos) {
            // The first names every package; later ones one each.
            if (first) {
                // The three paths must stand side by side and in order in one call, which shows
                // that the packages were checked together.
                EXPECT_NE(call.find(stage("a.rpm") + " " + stage("b.rpm") + " " + stage("c.rpm")),
                          std::string::npos)
                    << call;
            }
            first = false;
            ++checksig;
        } else if (!first && call.find(" -qa ") != std::string::npos) {
            // Counts key listings once the first signature check has run; the listing must be
            // reused for the other packages, not repeated for each.
            ++keyListings;
        }
    }
    EXPECT_EQ(checksig, c.checksigRuns);
    EXPECT_EQ(keyListings, 1) << "the key packages are listed once for the pass";
}

// In SecondLineForAPackage b gets two lines, its own failing one and c's renamed one, and c gets
// none. Neither passes the shared run, so both are checked alone: 1 + 2 = 3 runs. c's line is
// renamed there as well, so it fails too, and the log joins the names as b.rpm##c.rpm.
INSTANTIATE_TEST_SUITE_P(
    Answers, SharedChecksigTest,
    ::testing::Values(SharedCase{"AllInOneRun", "", "", "", "", 1},
                      SharedCase{"MissingLine", "b.rpm", "", "", "b.rpm", 2},
                      SharedCase{"NotOk", "", "c.rpm", "", "c.rpm", 2},
                      SharedCase{"LineNamesAPackageNotChecked", "", "", "a.rpm\tx.rpm", "a.rpm", 2},
                      // b's own line fails, c's names b instead and passes.
                      SharedCase{"SecondLineForAPackage", "", "b.rpm", "c.rpm\tb.rpm", "b.rpm##c.rpm", 3}),
    [](const ::testing::TestParamInfo<SharedCase> &info) { return std::string(info.param.name); });

// rpm leaves a file it cannot read as its path and a colon in front of the
// next package's line: that package still passes by a run of its own.
TEST_F(SecurityUtilityTest, PackageAfterOneRpmCannotReadStillPasses)
{
    acceptKey("maker");
    // The name starts with "a-" so that it comes before the good package. The signed list covers
    // it, which is why the directory as a whole can still give 0 although rpm cannot read this
    // file.
    zuvtest::writeFile(stage("a-broken.rpm"), "not a package\n");
    addRpm("b-good.rpm", "maker");
    writeList(shippedList(), {"a-broken.rpm"});
    m_kit.signDetached(shippedList(), "maker");
    EXPECT_EQ(verify(), 0) << logged();
    EXPECT_NE(logged().find("Signer information for the component=[b-good.rpm] verified."), std::string::npos)
        << logged();
}

// ---- Key import and the record ----

TEST_F(SecurityUtilityTest, ImportKeysTwiceImportsOnce)
{
    TempDir keys;
    fs::copy_file(m_kit.key("maker").publicKeyFile, keys.file("maker.pub"));
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0) << logged();
    const std::string entry = m_kit.key("maker").rpmPackage() + ";";
    EXPECT_EQ(record(), entry);
    // Finding nothing new is a success, unlike a directory without key files, which gives 1.
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0);
    EXPECT_NE(logged().find("Found no new keys to import from the input set of public keys"), std::string::npos);
    // The second read added the built-in entries after the imported one, once.
    std::string expected = entry;
    for (const CSecurityUtilityLinux::KnownKey &key : CSecurityUtilityLinux::builtInKnownKeys())
        expected += "gpg-pubkey-" + key.id.toStdString() + "-" + key.creationTime.toStdString() + ";";
    EXPECT_EQ(record(), expected);
    // The built-in entries exist in the record only; the database still holds the one key that was
    // really imported.
    EXPECT_EQ(run(std::string("rpm --dbpath ") + CSecurityUtilityLinux::kRpmDatabase + " -qa"),
              m_kit.key("maker").rpmPackage() + "\n");
}

TEST_F(SecurityUtilityTest, FileThatIsNotAKeyIsRefused)
{
    TempDir keys;
    zuvtest::writeFile(keys.file("0123ABCD.pub"), "not a key\n");
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 1);
    EXPECT_NE(logged().find("Failed to import the public key=[0123ABCD.pub]. Verification of components "
                            "might have a problem."),
              std::string::npos)
        << logged();
    // A failed import must leave no entry, or the key would count as accepted later.
    EXPECT_EQ(record(), "");

    // Beside a real key the real one is imported and recorded.
    fs::copy_file(m_kit.key("maker").publicKeyFile, keys.file("maker.pub"));
    // The file that is not a key still lies in the directory. One imported key is enough for 0,
    // and just that key is recorded.
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0) << logged();
    EXPECT_EQ(record(), m_kit.key("maker").rpmPackage() + ";");
}

TEST_F(SecurityUtilityTest, EmptyKeyDirectoryHasNothingToImport)
{
    TempDir keys;
    // Nothing to import counts as a failure here, in contrast to keys that are already present.
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 1);
    EXPECT_NE(logged().find("No Keys to import."), std::string::npos);
}

TEST_F(SecurityUtilityTest, KeyArchiveIsUnpackedApartFromTheDirectory)
{
    TempDir source;
    fs::copy_file(m_kit.key("maker").publicKeyFile, source.file("ABCD1234.pub"));
    TempDir keys;
    // With -C the archive holds the bare file name, without the path of the source directory.
    run("tar -czf " + quote(keys.file(CSecurityUtilityLinux::kKeyArchiveName)) + " -C " +
        quote(source.path()) + " ABCD1234.pub");
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0) << logged();
    EXPECT_EQ(record(), m_kit.key("maker").rpmPackage() + ";");
    // Unpacking must not add files to the directory the administrator gave.
    EXPECT_FALSE(fs::exists(keys.file("ABCD1234.pub")));
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0);
    EXPECT_NE(logged().find("Found no new keys"), std::string::npos);
}

// Key files named with a leading ":", in the directory and in its archive,
// are read where they lie.
TEST_F(SecurityUtilityTest, KeyFilesNamedWithAColonAreReadInTheirDirectory)
{
    TempDir source;
    fs::copy_file(m_kit.key("second").publicKeyFile, source.file(":second.pub"));
    TempDir keys;
    run("tar -czf " + quote(keys.file(CSecurityUtilityLinux::kKeyArchiveName)) + " -C " +
        quote(source.path()) + " ./:second.pub");
    fs::copy_file(m_kit.key("maker").publicKeyFile, keys.file(":maker.pub"));
    TempDir scratch;
    // The directory's own files come first, then those from the archive, which are unpacked into
    // the scratch directory. The full paths keep the leading colon away from the start of the
    // argument.
    EXPECT_EQ(CSecurityUtilityLinux::collectKeyFiles(q(keys.path()), q(scratch.path())),
              QStringList({q(keys.file(":maker.pub")), q(scratch.file(":second.pub"))}));
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), true), 0) << logged();
    const std::string imported = record();
    EXPECT_NE(imported.find(m_kit.key("maker").rpmPackage()), std::string::npos) << imported;
    EXPECT_NE(imported.find(m_kit.key("second").rpmPackage()), std::string::npos) << imported;
}

TEST_F(SecurityUtilityTest, KeyArchiveInstalledWithTheProgram)
{
    TempDir source;
    fs::copy_file(m_kit.key("maker").publicKeyFile, source.file("maker.pub"));
    run("tar -czf " + quote(data(CSecurityUtilityLinux::kKeyArchiveName)) + " -C " +
        quote(source.path()) + " maker.pub");
    TempDir keys;
    // The given directory is empty, so the recorded key can only come from the archive in the data
    // directory.
    EXPECT_EQ(m_utility.importPublicKeys(q(keys.path()), false), 0) << logged();
    EXPECT_EQ(record(), m_kit.key("maker").rpmPackage() + ";");
}

TEST_F(SecurityUtilityTest, KnownKeysAreImportedFromTheDataDirectory)
{
    const CSigningKit::Key &maker = m_kit.key("maker");
    const CSigningKit::Key &second = m_kit.key("second");
    CSecurityUtilityLinux utility({{q(maker.shortId()), q(maker.creationTime)},
                                   {q(second.shortId()), q(second.creationTime)}});
    // Key files in the data directory are named by the short id in upper case, whereas shortId()
    // gives lower case.
    std::string upper = maker.shortId();
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::copy_file(maker.publicKeyFile, data(upper + ".pub"));
    // One key file missing: the import cannot be complete.
    EXPECT_EQ(utility.importKnownKeys(), 1);
    std::string secondUpper = second.shortId();
    for (char &c : secondUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::copy_file(second.publicKeyFile, data(secondUpper + ".pub"));
    EXPECT_EQ(utility.importKnownKeys(), 0) << logged();
    // The third call finds both keys in the database and imports nothing, which also gives 0.
    EXPECT_EQ(utility.importKnownKeys(), 0);
    EXPECT_NE(logged().find("All needed Keys are installed on the system, import not required."),
              std::string::npos);
    // With the record present the built-in entries make the signer accepted.
    zuvtest::writeFile(CSecurityUtilityLinux::kImportedKeysRecord, "");
    const std::string rpm = m_kit.buildRpm("known");
    m_kit.signRpm(rpm, "maker");
    fs::copy_file(rpm, stage("known.rpm"));
    EXPECT_EQ(utility.verifyComponents(q(m_stage.path())), 0) << logged();
}

TEST_F(SecurityUtilityTest, UnreadableRecordGivesNoEntries)
{
    // Reading a missing record gives an empty list and must not create the file; the append below
    // does that.
    EXPECT_TRUE(m_utility.readImportedKeys().isEmpty());
    EXPECT_FALSE(fs::exists(CSecurityUtilityLinux::kImportedKeysRecord));
    EXPECT_TRUE(m_utility.appendImportedKey(QStringLiteral("gpg-pubkey-00000001-00000002")));
    EXPECT_EQ(m_utility.readImportedKeys().size(), 6);  // the entry, the empty tail, four built-in
    // The built-in entries were added by the first read and are not added again. Split at the
    // semicolons, five entries and the empty text behind the last one make six.
    EXPECT_EQ(m_utility.readImportedKeys().size(), 6);
}

// ---- The update manager's files ----

const std::vector<std::string> kNewerFiles{"gatherlogs.sh",          "x64/dwooncfg",
                                           "x64/drav_bin_x64",       "x64/drav_service_x64",
                                           "x64/drav_drop_table_x64", "x64/libdwooncfg64.so",
                                           "x64/drav_migration_x64"};
// The same seven roles in the same order as the newer names. The legacy cases change entry 3, the
// service program, through either list, so the positions have to stay aligned.
const std::vector<std::string> kOlderFiles{"gatherlogs.sh",             "x64/dwooncfg",
                                           "x64/dwodrav_bin_x64",       "x64/dwodrav_service_x64",
                                           "x64/dwodrav_drop_table_x64", "x64/libdwooncfg64.so",
                                           "x64/dwodrav_migration_x64"};

class DravFilesTest : public SecurityUtilityTest
{
protected:
    // Runs once per suite, and the parameterised suites below inherit it. The OpenSSL library has
    // to be loaded before a signature can be checked.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }
    void writeTree(const std::vector<std::string> &files)
    {
        fs::create_directories(stage("x64"));
        // A seed per file gives each its own content, so a digest taken from the wrong line cannot
        // match by chance.
        unsigned seed = 40;
        for (const std::string &file : files)
            zuvtest::writeFile(stage(file), randomText(3000, seed++));
    }
    // "maker" signs with the throwaway anchor's key, "attacker" with another one.
    void signCompsig(const std::string &file, const std::string &signature, const std::string &signer)
    {
        zuvtest::signCompsig(file, signature, signer == "maker" ? "anchor" : "other");
    }
    // The given lines go in front of the seven programs' lines, so a lookup meets them first. All
    // digests are taken now, and the signature has to follow this call.
    void writeAggregated(const std::string &prefixLines = std::string())
    {
        std::string text = prefixLines;
        for (const std::string &file : kNewerFiles)
            text += sha512(stage(file)) + "  " + file + "\n";
        zuvtest::writeFile(stage("drav_aggr_linux64.hash"), text);
    }
    // The anchor's public halves: ".pem" the subject-public-key-info form,
    // ".rsa" the RSA-public-key form.
    void installKey(const std::string &signer, const std::string &name, const std::string &form)
    {
        const std::string anchor = zuvtest::anchorDirectory();
        // For the maker the form picks one of two files holding the same anchor's public half;
        // another signer gets the other key whatever the form. The copy goes to the data
        // directory, where keys count as installed.
        const std::string source = signer == "maker" ? anchor + (form == ".pem" ? "/NEWQMX5.pem" : "/QMX5.rsa")
                                                     : anchor + "/other.pem";
        fs::copy_file(source, data(name), fs::copy_options::overwrite_existing);
    }
    void writeLegacyHash(const std::vector<std::string> &files)
    {
        std::string names;
        for (const std::string &file : files)
            names += " " + file;
        // The inner sha512sum prints one line per file and the outer one hashes that text, so the
        // order of the files and their relative names are part of the result; hence the cd. The
        // names go in unquoted and must hold no shell characters.
        run("cd " + quote(m_stage.path()) + " && sha512sum" + names + " | sha512sum > drav_linux64.hash");
    }
    int verifyDrav() { return m_utility.verifyDRAVFiles(q(m_stage.path())); }
};

TEST_F(DravFilesTest, SignedAggregatedHashVerifiesEveryFile)
{
    writeTree(kNewerFiles);
    writeAggregated();
    signCompsig(stage("drav_aggr_linux64.hash"), stage("drav_aggr_linux64.compsig"), "maker");
    installKey("maker", "NEWQMX5.pem", ".pem");
    EXPECT_EQ(verifyDrav(), 0) << logged();
    EXPECT_NE(logged().find("Verification of x64/drav_migration_x64 has succeeded"), std::string::npos);

    // The list and its signature stay valid; this one program no longer matches its line.
    zuvtest::writeFile(stage("x64/drav_service_x64"), "changed");
    EXPECT_EQ(verifyDrav(), 1);
    EXPECT_NE(logged().find("Verification failed for x64/drav_service_x64"), std::string::npos);
}

TEST_F(DravFilesTest, KeyShippedWithTheFilesIsNotTheTrustAnchor)
{
    writeTree(kNewerFiles);
    writeAggregated();
    signCompsig(stage("drav_aggr_linux64.hash"), stage("drav_aggr_linux64.compsig"), "attacker");
    fs::copy_file(zuvtest::anchorDirectory() + "/other.pem", stage("NEWQMX5.pem"));
    // Without a key installed with the program nothing verifies...
    EXPECT_EQ(verifyDrav(), 1);
    // ...and the installed key is the one that counts.
    installKey("maker", "NEWQMX5.pem", ".pem");
    EXPECT_EQ(verifyDrav(), 1);
    // Verification must not have copied either key over the other: the shipped file and the
    // installed one still hold what the test put there.
    EXPECT_EQ(zuvtest::readFile(stage("NEWQMX5.pem")), zuvtest::readFile(zuvtest::anchorDirectory() + "/other.pem"));
    EXPECT_EQ(zuvtest::readFile(data("NEWQMX5.pem")), zuvtest::readFile(zuvtest::anchorDirectory() + "/NEWQMX5.pem"));
}

TEST_F(DravFilesTest, HashLineMustNameTheFileItself)
{
    writeTree(kNewerFiles);
    // A signed line of another file whose path contains the name comes first;
    // the staged binary is that other file.
    const std::string older = randomText(3000, 7);
    zuvtest::writeFile(stage("x64/drav_bin_x64"), older);
    zuvtest::writeFile(stage("old"), older);
    // Its digest is that of the binary staged in the end, but the line names
    // x64/drav_bin_x64.debug. A search for the name as a part of the line would stop here and
    // accept the binary.
    const std::string otherLine = sha512(stage("old")) + "  x64/drav_bin_x64.debug\n";
    fs::remove(stage("old"));
    zuvtest::writeFile(stage("x64/drav_bin_x64"), randomText(3000, 8));
    writeAggregated(otherLine);
    // Put back after the list was written, so the program's own line, made from seed 8, does not
    // match while the earlier .debug line does.
    zuvtest::writeFile(stage("x64/drav_bin_x64"), older);
    signCompsig(stage("drav_aggr_linux64.hash"), stage("drav_aggr_linux64.compsig"), "maker");
    installKey("maker", "NEWQMX5.pem", ".pem");
    EXPECT_EQ(verifyDrav(), 1) << logged();
    EXPECT_NE(logged().find("Verification failed for x64/drav_bin_x64"), std::string::npos);
}

TEST_F(DravFilesTest, FindHashForFileTakesTheExactPath)
{
    // The three lines bring a longer name that contains the wanted one, the "*" marking binary
    // mode, and a leading "./" with a carriage return at the end. The marks are dropped, but the
    // rest must be equal, letter case included, and an empty name finds nothing.
    const QString text = QStringLiteral("AAAA  x64/drav_bin_x64.debug\nbbbb *x64/drav_bin_x64\n"
                                        "cccc  ./gatherlogs.sh\r\n");
    EXPECT_EQ(CSecurityUtilityLinux::findHashForFile(text, QStringLiteral("x64/drav_bin_x64")),
              QStringLiteral("bbbb"));
    EXPECT_EQ(CSecurityUtilityLinux::findHashForFile(text, QStringLiteral("gatherlogs.sh")),
              QStringLiteral("cccc"));
    EXPECT_EQ(CSecurityUtilityLinux::findHashForFile(text, QStringLiteral("X64/DRAV_BIN_X64")), QString());
    EXPECT_EQ(CSecurityUtilityLinux::findHashForFile(text, QString()), QString());
}

struct LegacyCase
{
    const char *name;
    const char *buildInfo;
    const std::vector<std::string> *files;
    const char *keyName;
    const char *keyForm;
};

void PrintTo(const LegacyCase &c, std::ostream *os) { *os << c.name; }

class LegacyDravTest : public DravFilesTest, public ::testing::WithParamInterface<LegacyCase>
{
};

TEST_P(LegacyDravTest, HashOfHashes)
{
    const LegacyCase &c = GetParam();
    writeTree(*c.files);
    // The file is empty: its name alone tells which build is staged.
    zuvtest::writeFile(stage(c.buildInfo), "");
    writeLegacyHash(*c.files);
    signCompsig(stage("drav_linux64.hash"), stage("drav_linux64.compsig"), "maker");
    installKey("maker", c.keyName, c.keyForm);
    EXPECT_EQ(verifyDrav(), 0) << logged();
    // Changes the service program. The combined digest then differs, but the log cannot say which
    // file is at fault. Removing the file afterwards makes the check fail one step earlier, while
    // the digest is being generated.
    zuvtest::writeFile(stage(c.files->at(3)), "changed");
    EXPECT_EQ(verifyDrav(), 1);
    EXPECT_NE(logged().find("Hash strings of DRAV files in VRK did not match"), std::string::npos);
    fs::remove(stage(c.files->at(3)));
    EXPECT_EQ(verifyDrav(), 1);
    EXPECT_NE(logged().find("Unable to generate zuv-drav.hash"), std::string::npos);
}

// The build file's name, the set of program names and the form of the public key belong together
// in each layout.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LegacyDravTest,
    ::testing::Values(LegacyCase{"OlderBuild", "drav799_b12.txt", &kOlderFiles, "QMX5.rsa", ".rsa"},
                      LegacyCase{"NewerBuild", "drav800_b3.txt", &kNewerFiles, "NEWQMX5.pem", ".pem"}),
    [](const ::testing::TestParamInfo<LegacyCase> &info) { return std::string(info.param.name); });

TEST_F(DravFilesTest, PerVersionListInstalledWithTheProgram)
{
    writeTree(kNewerFiles);
    zuvtest::writeFile(stage("drav1.4.2_b7.txt"), "");
    std::string list;
    for (const std::string &file : kNewerFiles)
        list += sha512(stage(file)) + "  " + file + "\n";
    // The version is the part between "drav" and the underscore: drav1.4.2_b7.txt gives 1.4.2 and
    // so the list drav1.4.2.sha512. Installed in data, the list needs no signature.
    zuvtest::writeFile(data("drav1.4.2.sha512"), list);
    EXPECT_EQ(verifyDrav(), 0) << logged();
    EXPECT_NE(logged().find("The verification of DRAV Files for version=[1.4.2] has succeeded."),
              std::string::npos);
    zuvtest::writeFile(stage("x64/dwooncfg"), "changed");
    EXPECT_EQ(verifyDrav(), 1);
    EXPECT_NE(logged().find("The SHA512 verification of version=[1.4.2] has failed."), std::string::npos);
}

TEST_F(DravFilesTest, PerVersionListShippedWithTheFilesNeedsASignature)
{
    writeTree(kNewerFiles);
    zuvtest::writeFile(stage("drav1.4.2_b7.txt"), "");
    std::string list;
    for (const std::string &file : kNewerFiles)
        list += sha512(stage(file)) + "  " + file + "\n";
    zuvtest::writeFile(stage("drav1.4.2.sha512"), list);
    // The same list in the staging directory is not used until an accepted key has signed it,
    // which the lines below supply.
    EXPECT_EQ(verifyDrav(), 1);
    EXPECT_NE(logged().find("could not be located in stagingDirectory="), std::string::npos) << logged();
    acceptKey("maker");
    m_kit.signDetached(stage("drav1.4.2.sha512"), "maker");
    EXPECT_EQ(verifyDrav(), 0) << logged();
}

TEST_F(DravFilesTest, FirstVersionWhoseListPassesWins)
{
    writeTree(kNewerFiles);
    zuvtest::writeFile(stage("drav1.0_b1.txt"), "");
    zuvtest::writeFile(stage("drav2.0_b2.txt"), "");
    // A digest of the right length that gatherlogs.sh does not have. Version 1.0 fails on it, the
    // search goes on to 2.0, and that list decides the result.
    zuvtest::writeFile(data("drav1.0.sha512"), std::string(128, '0') + "  gatherlogs.sh\n");
    zuvtest::writeFile(data("drav2.0.sha512"), sha512(stage("gatherlogs.sh")) + "  gatherlogs.sh\n");
    EXPECT_EQ(verifyDrav(), 0) << logged();
    EXPECT_NE(logged().find("The SHA512 verification of version=[1.0] has failed."), std::string::npos);
    EXPECT_NE(logged().find("for version=[2.0] has succeeded."), std::string::npos);
}

TEST_F(DravFilesTest, BothHashFilesMeanTheNewLayout)
{
    writeTree(kNewerFiles);
    writeAggregated();
    signCompsig(stage("drav_aggr_linux64.hash"), stage("drav_aggr_linux64.compsig"), "maker");
    // Neither a digest nor signed, so the older route would have to fail on it. A verdict of 0
    // shows that the aggregated list was used instead.
    zuvtest::writeFile(stage("drav_linux64.hash"), "not checked\n");
    installKey("maker", "NEWQMX5.pem", ".pem");
    EXPECT_EQ(verifyDrav(), 0) << logged();
    EXPECT_EQ(logged().find("Hash strings of DRAV files"), std::string::npos);
}

// ---- The further files: held to the signed aggregated list ----

const std::vector<std::string> kFurtherFiles{"x64/rest/qmxrest", "x64/rest/conf/qmxrest.conf",
                                             "x64/kvardriver/kvar.ko", "x64/kvardriver/install/kvarload.sh",
                                             "ketla_en.qm", "masterdependency.xml"};

// The change receives a function that turns a relative name into a staged path, because stage() is
// protected and the table stands outside the class.
struct FurtherCase
{
    const char *name;
    // What is done to the staged tree after its list was signed.
    std::function<void(const std::function<std::string(const std::string &)> &)> change;
    // The expected return code: 0 for a tree that passes, 1 for one that is refused.
    int verified;
    const char *logLine;  // "" for none to look for
};

void PrintTo(const FurtherCase &c, std::ostream *os) { *os << c.name; }

class FurtherFilesTest : public DravFilesTest, public ::testing::WithParamInterface<FurtherCase>
{
};

// A new-layout tree, its seven programs and the further files in one signed
// list, and the hash of hashes beside it for the layout's other route.
TEST_P(FurtherFilesTest, EveryOneMatchesALineOfTheSignedList)
{
    const FurtherCase &c = GetParam();
    writeTree(kNewerFiles);
    zuvtest::writeFile(stage("drav810_b1.txt"), "");
    unsigned seed = 90;
    for (const std::string &file : kFurtherFiles) {
        fs::create_directories(fs::path(stage(file)).parent_path());
        zuvtest::writeFile(stage(file), randomText(2000, seed++));
    }
    std::string lines;
    for (const std::string &file : kFurtherFiles)
        lines += sha512(stage(file)) + "  " + file + "\n";
    writeAggregated(lines);
    signCompsig(stage("drav_aggr_linux64.hash"), stage("drav_aggr_linux64.compsig"), "maker");
    // A valid hash of hashes for the seven programs lies beside the aggregated list, so that
    // removing the latter leaves a route that still works for them.
    writeLegacyHash(kNewerFiles);
    signCompsig(stage("drav_linux64.hash"), stage("drav_linux64.compsig"), "maker");
    installKey("maker", "NEWQMX5.pem", ".pem");
    // Applied after all lists and signatures are made, so each case departs from a tree that would
    // pass.
    c.change([this](const std::string &name) { return stage(name); });
    EXPECT_EQ(verifyDrav(), c.verified) << logged();
    if (c.logLine[0]) {
        EXPECT_NE(logged().find(c.logLine), std::string::npos) << logged();
    }
}

// The signed list keeps its lines for the removed files. NoFurtherFiles expects 0, so a line whose
// further file is absent is no failure; what counts is that a file present has a line.
void removeFurtherFiles(const std::function<std::string(const std::string &)> &at)
{
    fs::remove_all(at("x64/rest"));
    fs::remove_all(at("x64/kvardriver"));
    fs::remove(at("ketla_en.qm"));
    fs::remove(at("masterdependency.xml"));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FurtherFilesTest,
    ::testing::Values(
        FurtherCase{"AllListed", [](auto &) {}, 0, "Verification of x64/kvardriver/install/kvarload.sh has succeeded"},
        FurtherCase{"RestProgramChanged", [](auto &at) { zuvtest::writeFile(at("x64/rest/qmxrest"), "changed"); }, 1,
                    "Verification failed for x64/rest/qmxrest"},
        FurtherCase{"KvarScriptChanged",
                    [](auto &at) { zuvtest::writeFile(at("x64/kvardriver/install/kvarload.sh"), "changed"); }, 1,
                    "Verification failed for x64/kvardriver/install/kvarload.sh"},
        FurtherCase{"FurtherFileChanged", [](auto &at) { zuvtest::writeFile(at("ketla_en.qm"), "changed"); }, 1,
                    "Verification failed for ketla_en.qm"},
        FurtherCase{"RestFileWithoutALine", [](auto &at) { zuvtest::writeFile(at("x64/rest/conf/extra.so"), "x"); },
                    1, "The file x64/rest/conf/extra.so has no line in the signed list"},
        FurtherCase{"LinkInTheKvarDriver",
                    [](auto &at) { fs::create_symlink("kvar.ko", at("x64/kvardriver/kvar2.ko")); }, 1,
                    "The file x64/kvardriver/kvar2.ko is a link; it is refused"},
        FurtherCase{"KvarDriverDirectoryIsALink",
                    [](auto &at) {
                        fs::rename(at("x64/kvardriver"), at("elsewhere"));
                        // The target is relative to x64, where the link lies, so it leads to the
                        // moved directory with unchanged contents. The tree is refused for the
                        // link itself, not for a digest.
                        fs::create_symlink("../elsewhere", at("x64/kvardriver"));
                    },
                    1, "The file x64/kvardriver is a link; it is refused"},
        FurtherCase{"FurtherFileIsALink",
                    [](auto &at) {
                        fs::remove(at("ketla_en.qm"));
                        // The target is a listed file of the same tree, and the link is still
                        // refused before its contents matter.
                        fs::create_symlink("masterdependency.xml", at("ketla_en.qm"));
                    },
                    1, "The file ketla_en.qm is a link; it is refused"},
        FurtherCase{"FifoInTheRestTool", [](auto &at) { ASSERT_EQ(0, ::mkfifo(at("x64/rest/pipe").c_str(), 0600)); },
                    1, "The file x64/rest/pipe is not a regular file; it is refused"},
        FurtherCase{"SignedListRemoved",
                    [](auto &at) {
                        // The hash of hashes would still pass the seven programs, but nothing
                        // signed covers the further files, so their presence makes the result 1.
                        fs::remove(at("drav_aggr_linux64.hash"));
                        fs::remove(at("drav_aggr_linux64.compsig"));
                    },
                    1, "The signed list drav_aggr_linux64.hash is missing"},
        FurtherCase{"SignedListRemovedAndNoFurtherFiles",
                    [](auto &at) {
                        fs::remove(at("drav_aggr_linux64.hash"));
                        fs::remove(at("drav_aggr_linux64.compsig"));
                        // With the further files gone too, the hash of hashes covers what is left
                        // and the result is 0.
                        removeFurtherFiles(at);
                    },
                    0, "Verification of drav hash has succeeded"},
        FurtherCase{"NoFurtherFiles", removeFurtherFiles, 0, "Verification of x64/drav_migration_x64 has succeeded"},
        FurtherCase{"SignedByAnotherKey",
                    [](auto &at) {
                        // The list is unchanged and is signed again with a key other than the
                        // installed one, so the digests match but the signature check fails.
                        zuvtest::signCompsig(at("drav_aggr_linux64.hash"), at("drav_aggr_linux64.compsig"), "other");
                    },
                    1, "EVP_DigestVerifyFinal failure"}),
    [](const ::testing::TestParamInfo<FurtherCase> &info) { return std::string(info.param.name); });

TEST_F(DravFilesTest, NoLayoutAtAll)
{
    writeTree(kNewerFiles);
    // There is no hash file, and the name has no underscore to end a version, so neither a signed
    // list nor a per-version list can be chosen.
    zuvtest::writeFile(stage("dravnounderscore.txt"), "");
    EXPECT_EQ(verifyDrav(), 1);
    EXPECT_NE(logged().find("The DWODRAV version cannot be determined at stagingDirectory=["),
              std::string::npos);
}

} // namespace
