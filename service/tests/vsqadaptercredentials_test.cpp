// labels: sim
// The store adapter's stored credentials against the simulated processor in
// a security state that needs a login: what a command-line run (a forked
// process with an adapter of its own) stores, or removes, reaches the
// service's session at its reload, seen in the simulator's request log; a
// store of the second kind keeps the keys of the first.
#include "vsqadapter.h"

#include "global.h"
#include "hintent.h"

#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

constexpr char kSystem[] = "/redfish/v1/Systems/1/";
const QString kKeyFile = QStringLiteral("/opt/zuv/vital/zuv_aes");

// Runs work in a child process with an adapter of its own, as a command-line
// run does; true when it ended with 0.
bool inOtherProcess(const std::function<int(CVSQAdapter &)> &work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        CVSQAdapter adapter("", false, true);
        ::_exit(work(adapter));
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString recordMember(const char *member)
{
    bool ok = false;
    const HSharedPtr record = CHIntent::loadJSONDocument(QStringLiteral("CZUVQmxDetails"), &ok);
    return ok && record ? record->getString(QLatin1String(member)) : QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VsqAdapterCredentials : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        ASSERT_EQ(s_sim.start(), "") << QmxSim::output();
    }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "4"}));
        ASSERT_TRUE(s_sim.ctl({"redfish-user", "admin", "pw-admin"}));
        ASSERT_TRUE(s_sim.ctl({"redfish-user", "operator", "pw-operator"}));
        // The host channel's own login in this security state.
        ASSERT_TRUE(s_sim.ctl({"security", "user", "admin", "pw-admin", "255"}));
        ASSERT_TRUE(s_sim.ctl({"security", "user", "operator", "pw-operator", "255"}));
        ASSERT_TRUE(s_sim.ctl({"security", "logins", "clear"}));
        QDir().mkpath("/opt/zuv/tmp");
        QDir().mkpath("/opt/zuv/vital");
        QFile::remove(kKeyFile);
        CHIntent::removeJSONDocument(QStringLiteral("CZUVQmxDetails"));
        CGlobal::initTempDirectory();
    }

    // The channel logins the processor saw, "NAME ok" or "NAME refused", in
    // order; a run of the same login (one per opening of the channel) counts once.
    static std::vector<std::string> logins()
    {
        std::vector<std::string> seen;
        std::istringstream in(s_sim.ctlOut({"security", "logins"}));
        for (std::string line; std::getline(in, line);) {
            if (seen.empty() || seen.back() != line)
                seen.push_back(line);
        }
        return seen;
    }

    static int get(CVSQAdapter &adapter)
    {
        QByteArray response;
        QString etag;
        return adapter.executeRestCall("rawget", kSystem, &response, "", &etag);
    }

    static QmxSim s_sim;
};

QmxSim VsqAdapterCredentials::s_sim;

TEST_F(VsqAdapterCredentials, CredentialsStoredByAnotherRunReachTheServiceSession)
{
    ASSERT_TRUE(inOtherProcess([](CVSQAdapter &run) { return run.storeQmxCredentials("admin", "pw-admin"); }));
    ASSERT_TRUE(s_sim.ctl({"security", "logins", "clear"}));

    // The service starts: its reload takes them up and logs in with them.
    CVSQAdapter service("", false, true);
    EXPECT_EQ(0, service.reloadQmxCredentials());
    EXPECT_EQ(0, get(service));
    EXPECT_EQ(std::vector<std::string>({"admin ok"}), logins());

    // Another run stores other credentials while the service holds the first:
    // the service's reload drops its session and logs in as the new user.
    ASSERT_TRUE(inOtherProcess([](CVSQAdapter &run) { return run.storeQmxCredentials("operator", "pw-operator"); }));
    EXPECT_EQ(0, service.reloadQmxCredentials());
    EXPECT_EQ(0, get(service));
    EXPECT_EQ(std::vector<std::string>({"admin ok", "operator ok"}), logins());
    QString user, password;
    service.getQmxCredentials(&user, &password);
    EXPECT_EQ(QString("operator"), user);
    EXPECT_EQ(QString("pw-operator"), password);

    // Nothing changed since: a reload keeps the session and its login.
    EXPECT_EQ(1, service.reloadQmxCredentials());
    EXPECT_EQ(0, get(service));
    EXPECT_EQ(std::vector<std::string>({"admin ok", "operator ok"}), logins());
}

TEST_F(VsqAdapterCredentials, RemovalByAnotherRunEndsTheServiceLogin)
{
    ASSERT_TRUE(inOtherProcess([](CVSQAdapter &run) { return run.storeQmxCredentials("admin", "pw-admin"); }));
    CVSQAdapter service("", false, true);
    ASSERT_EQ(0, service.reloadQmxCredentials());
    ASSERT_EQ(0, get(service));

    ASSERT_TRUE(inOtherProcess([](CVSQAdapter &run) { return run.removeQmxCredentials(); }));
    EXPECT_FALSE(QFile::exists(kKeyFile));
    ASSERT_TRUE(s_sim.ctl({"security", "logins", "clear"}));
    EXPECT_EQ(0, service.reloadQmxCredentials());
    QString user, password;
    service.getQmxCredentials(&user, &password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    // A new session without credentials: the processor refuses the call.
    EXPECT_EQ(124, get(service));
    for (const std::string &login : logins())
        EXPECT_EQ(login.find("admin"), std::string::npos) << login;
}

TEST_F(VsqAdapterCredentials, CertificateStoredAfterCredentialsKeepsTheirKeys)
{
    CVSQAdapter run("", false, true);
    ASSERT_EQ(0, run.storeQmxCredentials("admin", "pw-admin"));
    const QString passphrase = recordMember("passphrase");
    const QByteArray wrapped = fileBytes(kKeyFile);
    ASSERT_EQ(64, passphrase.size());
    ASSERT_FALSE(wrapped.isEmpty());

    ASSERT_EQ(0, run.storeQmxCertificate("/etc/zuv/client.pem", "/etc/zuv/client.key", "key-secret"));
    EXPECT_EQ(passphrase, recordMember("passphrase"));
    EXPECT_EQ(wrapped, fileBytes(kKeyFile));

    // Both secrets still open in a new process.
    CVSQAdapter service("", false, true);
    ASSERT_EQ(0, service.loadQmxCredentials(true));
    QString user, password, certificate, key, keyPassword;
    service.getQmxCredentials(&user, &password);
    service.getQmxCertificate(&certificate, &key, &keyPassword);
    EXPECT_EQ(QString("pw-admin"), password);
    EXPECT_EQ(QString("/etc/zuv/client.pem"), certificate);
    EXPECT_EQ(QString("key-secret"), keyPassword);
}

// Copies share the session, so they share the credentials it is given.
TEST_F(VsqAdapterCredentials, CopySharesTheCredentialsWithItsSession)
{
    CVSQAdapter adapter("", false, true);
    adapter.setQmxCredentials("operator", "pw-operator");
    CVSQAdapter copy = adapter;
    QString user, password;
    copy.getQmxCredentials(&user, &password);
    EXPECT_EQ(QString("operator"), user);
    copy.setQmxCredentials("admin", "pw-admin");
    adapter.getQmxCredentials(&user, &password);
    EXPECT_EQ(QString("admin"), user);
    EXPECT_EQ(QString("pw-admin"), password);

}

} // namespace
