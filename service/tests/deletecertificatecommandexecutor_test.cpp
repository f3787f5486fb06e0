// labels: sim
// CLEARCERTIFICATE and CLEARQMXCREDS over the real metadata interface, store
// adapter and access record: one table of request states for both, the
// failure text without a record, and the key file that goes once the record
// holds neither a user name nor a certificate.
#include "clearqmxcredscommandexecutor.h"
#include "deletecertificatecommandexecutor.h"

#include "global.h"
#include "vsqadapter.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/zuvmetadatasim.h"

#include <QDir>
#include <QFile>

// Stores a full access record, runs one of the two clearing commands in process and then checks
// four results: exit code, console text, what is left of the record, and the key file. SetUp
// removes the record and the key file, so a test that needs them calls storeBoth before run. The
// parameterised test also writes the request state between those two calls. The record is read
// back through CHIntent and not through the adapter that stored it.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

const QString kKeyFile = QStringLiteral("/opt/zuv/vital/zuv_aes");

// Loads the document again on each call, so it sees what a command has just written. A missing
// document, a failed load and an absent member all come back as an empty string.
QString recordMember(const char *member)
{
    bool ok = false;
    const HSharedPtr record = CHIntent::loadJSONDocument(QStringLiteral("CZUVQmxDetails"), &ok);
    return ok && record ? record->getString(QLatin1String(member)) : QString();
}

enum Which { Certificate, Credentials };

class ClearAccess : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        // A fatal failure here makes the framework skip the test body, so no test goes on to store
        // secrets without the library.
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        QDir().mkpath("/opt/zuv/vital");
        QFile::remove(kKeyFile);
        CHIntent::removeJSONDocument(QStringLiteral("CZUVQmxDetails"));
    }

    // An ASSERT in this helper returns only from the helper: the calling test carries on and fails
    // later on its own checks.
    void storeBoth()
    {
        CVSQAdapter *adapter = m_adapter.get();
        ASSERT_EQ(0, adapter->storeQmxCredentials(QStringLiteral("admin"), QStringLiteral("pw-admin")));
        ASSERT_EQ(0, adapter->storeQmxCertificate(QStringLiteral("/etc/zuv/client.pem"),
                                                  QStringLiteral("/etc/zuv/client.key"), QStringLiteral("secret")));
        ASSERT_TRUE(QFile::exists(kKeyFile));
    }

    // Builds a new executor per call, so two runs in one test share only the stored data. The
    // capture opens before the constructor, and console is overwritten, not appended to.
    int run(Which which, std::string *console)
    {
        zuvtest::OutputCapture capture(1);
        int result;
        if (which == Certificate) {
            CDeleteCertificateCommandExecutor executor(false, false, m_meta.get(), m_adapter.get());
            result = executor.execute();
        } else {
            CClearQMXCredsCommandExecutor executor(false, false, m_meta.get());
            result = executor.execute();
        }
        *console = capture.finish();
        return result;
    }
};

struct StateRow
{
    const char *state;
    bool allowed;
};
// Found by the test framework through argument lookup; without it a failing row would be printed
// as raw bytes.
void PrintTo(const StateRow &c, std::ostream *os) { *os << "state \"" << c.state << '"'; }

class ClearAccessByState : public ClearAccess, public testing::WithParamInterface<std::tuple<StateRow, Which>>
{
};

TEST_P(ClearAccessByState, RemovesOnlyOutsideAnOperation)
{
    const StateRow &row = std::get<0>(GetParam());
    const Which which = std::get<1>(GetParam());
    storeBoth();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(row.state)));
    std::string console;
    const int result = run(which, &console);
    // The success text says "certificate details" where the refusal says "certificates", hence two
    // separate choices of wording.
    const std::string what = which == Certificate ? "certificate details" : "credentials";
    if (row.allowed) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(console, "Removed Qmx " + what + " from database.\n");
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(console, std::string("Current deploy status is ") + row.state + ". Qmx " +
                               (which == Certificate ? "certificates" : "credentials") +
                               " cannot be cleared in this state\n");
    }
    // For {"Staged", true} with Certificate, certificateGone is true and credentialsGone false:
    // both paths must be empty and the user name must remain. For "Staging" both are false and the
    // whole record must survive.
    const bool certificateGone = row.allowed && which == Certificate;
    const bool credentialsGone = row.allowed && which == Credentials;
    EXPECT_EQ(recordMember("certificatepath").isEmpty(), certificateGone);
    EXPECT_EQ(recordMember("privatekeypath").isEmpty(), certificateGone);
    EXPECT_EQ(recordMember("username").isEmpty(), credentialsGone);
    EXPECT_TRUE(QFile::exists(kKeyFile)) << "the other half of the record still needs the key";
}

// Nine states times two commands give 18 tests, ten of them refusals. The differently cased
// spellings are separate rows, because the refusal must repeat the state exactly as stored.
INSTANTIATE_TEST_SUITE_P(
    States, ClearAccessByState,
    testing::Combine(testing::Values(StateRow{"Staging", false}, StateRow{"INSTALLING", false},
                                     StateRow{"installing", false}, StateRow{"Activating", false},
                                     StateRow{"activating", false}, StateRow{"InstalledPendingReboot", true},
                                     StateRow{"", true}, StateRow{"Staged", true}, StateRow{"Activated", true}),
                     testing::Values(Certificate, Credentials)),
    [](const testing::TestParamInfo<std::tuple<StateRow, Which>> &info) {
        // A test name needs a visible, unique part per row, so the empty state becomes
        // "EmptyCertificate" or "EmptyCredentials".
        const std::string state = std::get<0>(info.param).state;
        return (state.empty() ? std::string("Empty") : state) +
               (std::get<1>(info.param) == Certificate ? "Certificate" : "Credentials");
    });

TEST_F(ClearAccess, WithoutARecordBothFail)
{
    std::string console;
    EXPECT_EQ(1, run(Certificate, &console));
    EXPECT_EQ(console, "Unable to remove Qmx certificate details from database.\n");
    EXPECT_EQ(1, run(Credentials, &console));
    EXPECT_EQ(console, "Unable to remove Qmx credentials from database.\n");
}

TEST_F(ClearAccess, KeyFileGoesWithTheLastHalfOfTheRecord)
{
    storeBoth();
    std::string console;
    ASSERT_EQ(0, run(Certificate, &console));
    EXPECT_TRUE(QFile::exists(kKeyFile));
    // The user name alone kept the key file alive after the first run; this second run empties the
    // record.
    ASSERT_EQ(0, run(Credentials, &console));
    EXPECT_FALSE(QFile::exists(kKeyFile));
}

TEST_F(ClearAccess, SilentRunPrintsNothing)
{
    storeBoth();
    // The helper run always passes false as the second flag, so the silent executor is built here
    // by hand. The message must still reach the log.
    zuvtest::OutputCapture capture(1);
    CClearQMXCredsCommandExecutor executor(false, true, m_meta.get());
    EXPECT_EQ(0, executor.execute());
    EXPECT_EQ(capture.finish(), "");
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Removed Qmx credentials from database."));
}

} // namespace
