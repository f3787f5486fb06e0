// labels: sim
// IMPORTKEYS over the real metadata interface and the real rpm on the agent's
// own database, with throwaway keys from gpg: single key files, a key archive,
// keys already present, a directory without keys, the refusal while
// installing, and which parameter's directory is used.
#include "importkeyscommandexecutor.h"

#include "securityutilitylinux.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QDir>
#include <QFile>

// Each test hands the executor a list of parameter records and compares the return code and the
// exact console text; where keys matter it also counts what rpm lists. The two signing keys are
// generated once for the suite and only read by the tests. The rpm database and the import record
// are removed before each test, so that counts start at zero and no test depends on the one before
// it.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::runShell;

const char *const kDone = "The Import of the public keys has been successfully done.\n";
const char *const kFailed = "The Import of public keys has failed. Check Logs for more details.\n";
// Separate from kFailed: this one is for a call that names no usable directory, while kFailed is
// for a directory that yields no keys.
const char *const kStructure = "The Import of public keys has failed. The command was not structured correctly.\n";
const char *const kInstalling = "The Import of public keys has failed since the status is Installing.\n";

// Builds one name and value record of the kind the executor takes. The name is "dir" throughout;
// the tests vary the value and the order of the records.
QSharedPointer<CHIntent> parameter(const std::string &value)
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->setString(QStringLiteral("parameter_name"), QStringLiteral("dir"));
    record->setString(QStringLiteral("parameter_value"), QString::fromStdString(value));
    return record;
}

class ImportKeys : public zuvtest::ZuvMetadataSim
{
protected:
    // Two throwaway signing keys, exported as "<name>.pub" into s_keys.
    static void SetUpTestSuite()
    {
        // The base's suite setup is hidden by this one and has to be called explicitly.
        ZuvMetadataSim::SetUpTestSuite();
        // Held by static pointers because the directories must outlive the single tests and be
        // gone before the base's suite teardown.
        s_home = new zuvtest::TempDir();
        s_keys = new zuvtest::TempDir();
        for (const char *name : {"maker-a", "maker-b"}) {
            const std::string gpg = "gpg --homedir " + s_home->path() + " --batch";
            // --batch with an empty passphrase keeps gpg from asking for anything, which would
            // hang an unattended run.
            ASSERT_EQ(0, runShell(gpg + " --passphrase '' --quick-gen-key " + name + " rsa2048 sign never 2>/dev/null"));
            ASSERT_EQ(0, runShell(gpg + " --armor --export " + name + " > " + s_keys->file(std::string(name) + ".pub")));
        }
    }
    static void TearDownTestSuite()
    {
        // gpg leaves an agent running for its home directory. It is stopped before that directory
        // is deleted, or it would live on without its files.
        runShell("gpgconf --homedir " + s_home->path() + " --kill all 2>&1");
        delete s_keys;
        delete s_home;
        ZuvMetadataSim::TearDownTestSuite();
    }

    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        // On the first test neither may exist yet; the results are ignored for that reason.
        QFile::remove(QString::fromLatin1(CSecurityUtilityLinux::kImportedKeysRecord));
        QDir(QString::fromLatin1(CSecurityUtilityLinux::kRpmDatabase)).removeRecursively();
    }

    // Makes a new executor for each call, so a repeated import cannot lean on anything the
    // previous object remembered.
    int run(const QList<QSharedPointer<CHIntent> > &parameters, std::string *console)
    {
        CImportKeysCommandExecutor executor(false, false, m_meta.get(), nullptr,
                                            QSharedPointer<CSecurityUtilityLinux>::create(), parameters);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    // Counts lines starting with "gpg-pubkey". With no key rpm prints a sentence starting with
    // "package" instead, which the anchored pattern does not match, so the count is 0.
    static int keysInDatabase()
    {
        std::string out;
        runShell(std::string("rpm --dbpath ") + CSecurityUtilityLinux::kRpmDatabase +
                     " -q gpg-pubkey 2>/dev/null | grep -c ^gpg-pubkey",
                 &out);
        return std::atoi(out.c_str());
    }

    static zuvtest::TempDir *s_home;
    static zuvtest::TempDir *s_keys;
    // A directory that stays empty, for the cases where the import finds nothing.
    zuvtest::TempDir m_empty;
};

zuvtest::TempDir *ImportKeys::s_home = nullptr;
zuvtest::TempDir *ImportKeys::s_keys = nullptr;

TEST_F(ImportKeys, KeyFilesOfADirectoryAndAgainWhenPresent)
{
    std::string console;
    EXPECT_EQ(0, run({parameter(s_keys->path())}, &console));
    EXPECT_EQ(console, kDone);
    EXPECT_EQ(keysInDatabase(), 2);
    // The second run must report success and must leave the count at 2, not add the same keys
    // again.
    EXPECT_EQ(0, run({parameter(s_keys->path())}, &console)) << "keys already present count as imported";
    EXPECT_EQ(console, kDone);
    EXPECT_EQ(keysInDatabase(), 2);
}

TEST_F(ImportKeys, KeyArchive)
{
    zuvtest::TempDir archiveDir;
    // -C stores the two files under their bare names. The directory holds nothing but the archive,
    // so the two keys counted below can only have come out of it.
    ASSERT_EQ(0, runShell("tar -czf " + archiveDir.file("Fyx-GPG-Public-Keys.tar.gz") + " -C " + s_keys->path() +
                          " maker-a.pub maker-b.pub"));
    std::string console;
    EXPECT_EQ(0, run({parameter(archiveDir.path())}, &console));
    EXPECT_EQ(console, kDone);
    EXPECT_EQ(keysInDatabase(), 2);
}

TEST_F(ImportKeys, DirectoryWithoutKeysFails)
{
    std::string console;
    EXPECT_EQ(1, run({parameter(m_empty.path())}, &console));
    EXPECT_EQ(console, kFailed);
    EXPECT_EQ(keysInDatabase(), 0);
}

TEST_F(ImportKeys, WithoutADirectoryTheStructureIsWrong)
{
    std::string console;
    // No record at all and a record with an empty value are treated alike.
    EXPECT_EQ(1, run({}, &console));
    EXPECT_EQ(console, kStructure);
    EXPECT_EQ(1, run({parameter("")}, &console));
    EXPECT_EQ(console, kStructure);
}

TEST_F(ImportKeys, RefusedWhileInstallingInAnyCase)
{
    for (const char *state : {"INSTALLING", "Installing"}) {
        ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(state)));
        std::string console;
        EXPECT_EQ(1, run({parameter(s_keys->path())}, &console)) << state;
        // A refusal prints two messages in this order, the reason first and then the general one
        // about the structure.
        EXPECT_EQ(console, std::string(kInstalling) + kStructure) << state;
        EXPECT_EQ(keysInDatabase(), 0);
    }
    // This status also begins with "Install" but is let through, so the check is against the whole
    // word and not its beginning.
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QStringLiteral("InstalledPendingReboot")));
    std::string console;
    EXPECT_EQ(0, run({parameter(s_keys->path())}, &console));
    EXPECT_EQ(console, kDone);
}

TEST_F(ImportKeys, LastNonEmptyParameterWins)
{
    std::string console;
    // The directories are not merged: the first one has both keys, yet the result is 1 because
    // only the last is searched.
    EXPECT_EQ(1, run({parameter(s_keys->path()), parameter(m_empty.path())}, &console));
    EXPECT_EQ(console, kFailed) << "the second directory, which has no keys";
    EXPECT_EQ(0, run({parameter(m_empty.path()), parameter(s_keys->path()), parameter("")}, &console));
    EXPECT_EQ(console, kDone) << "an empty value after the directory changes nothing";
}

} // namespace
