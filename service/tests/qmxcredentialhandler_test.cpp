// labels: unit
// Credentials from the command line: which records are taken out, what reaches
// the store side, which prompts appear and what the SET outcome says -- one
// table run through a real pty; and under tmux, a whole "-set qmxusername=u"
// line whose password is typed at the prompt: it never shows on the screen,
// in the log or in any process's argument vector.
#include "qmxcredentialhandler.h"

#include "commandlineparser.h"
#include "logger.h"
#include "qmxcredentialaccess.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Records every call as one line; knobs for the two answers.
class CFakeCredentialAccess : public CQmxCredentialAccess
{
public:
    // With false, testQmxConnection() fails and a SET is expected to stop before the store call.
    bool connectionWorks = true;
    // Returned by storeQmxCredentials(); 0 stands for success and the SetStoreFails case uses 1.
    int storeResult = 0;
    // One text rather than a list, so a single comparison checks which calls came, their arguments
    // and their order.
    std::string calls;

    void setQmxCertificate(const QString &certificate, const QString &key,
                           const QString &keyPassword) override
    {
        // The brackets make empty arguments visible: a certificate without key and key password is
        // noted as "certificate PATH [] []".
        note("certificate " + certificate + " [" + key + "] [" + keyPassword + "]");
    }
    bool testQmxConnection(QString *response) override
    {
        note("test");
        *response = QStringLiteral("answer");
        return connectionWorks;
    }
    void applyQmxCredentials(const QString &user, const QString &password) override
    {
        note("apply " + user + " " + password);
    }
    int storeQmxCredentials(const QString &user, const QString &password) override
    {
        // Noted before the result is returned, so a failing store still appears in the expected
        // calls.
        note("store " + user + " " + password);
        return storeResult;
    }
    int reloadQmxCredentials() override
    {
        note("reload");
        return 0;
    }

private:
    void note(const QString &line) { calls += line.toStdString() + "\n"; }
};

// Builds a parameter record of the kind the handler takes from the list. A null value leaves
// "parameter_value" unset, which the table keeps apart from an empty string such as that of
// SERVERSETTINGS.
HSharedPtr record(const char *name, const char *value)
{
    HSharedPtr r(new CHIntent());
    r->setString("parameter_name", name);
    if (value)
        r->setString("parameter_value", value);
    r->setInt("parameter_index", -1);
    return r;
}

// Puts the fixture's directory, known only at run time, in place of "{T}" in the table's constant
// strings. The text is taken by value, so the table entry stays as it is.
std::string withDir(std::string text, const std::string &dir)
{
    // The search starts from the beginning after each replacement, so the loop ends only if dir
    // itself does not contain "{T}".
    for (size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, dir);
    return text;
}

// One step of the dialogue: the keys are typed once the prompt has shown after the previous one.
struct Answer
{
    const char *prompt;
    // Ends in \r, which is what the Enter key of a terminal sends; "{T}" is replaced here too.
    const char *keys;
};

// One row of the table: the first fields set up the handler and the fake, records and answers are
// the input, and the strings after them are what must come out.
struct CredentialCase
{
    const char *name;
    int commandIndex;
    bool isVyr10;
    bool connectionWorks;
    int storeResult;
    std::vector<std::pair<const char *, const char *>> records; // value null: none
    std::vector<Answer> answers;
    const char *calls;     // of the fake, "{T}" for the fixture's directory
    // Each name is followed by a space, as in "SERVERSETTINGS "; an empty string means the handler
    // took the whole list.
    const char *remaining; // names of the records left, in order
    const char *message;   // the SET outcome, on the console and in the log; "" for none
    const char *hidden;    // typed text that must not show on the screen; "" for none
};

// Found by googletest through the argument's namespace; a failing case is then shown by its name
// instead of a dump of its bytes.
void PrintTo(const CredentialCase &c, std::ostream *os) { *os << c.name; }

// Appends what arrives on fd to seen until wanted occurs at or after from. Returns false on a
// timeout, end of file or read error, and seen then still holds what came before, which the
// failure messages print.
bool readUntil(int fd, const std::string &wanted, std::string &seen, size_t from)
{
    char buffer[256];
    // Searches the collected text and not the last chunk, because a prompt may be split over two
    // reads.
    while (seen.find(wanted, from) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        // Ten seconds without new output, counted afresh for each poll and not for the whole wait.
        if (poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // On Linux, reading a pty master fails with EIO once the other side is closed, so an ended
        // child leaves the loop here.
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

class CredentialHandlerTest : public testing::TestWithParam<CredentialCase>
{
protected:
    void SetUp() override
    {
        // The two files a certificate case can find. "missing.pem" and "nokey" in the table are
        // deliberately not created.
        zuvtest::writeFile(m_dir.file("client.pem"), "certificate");
        zuvtest::writeFile(m_dir.file("client.key"), "key");
    }
    zuvtest::TempDir m_dir;
};

// The handler runs in a child whose terminal is a fresh pty; the answers are
// typed as their prompts show, and the child reports the fake's calls and the
// names left in the list through a pipe.
TEST_P(CredentialHandlerTest, TakesTheCredentialsOutAndHandsThemOn)
{
    const CredentialCase &c = GetParam();
    const std::string dir = m_dir.path();
    // Set up before the fork, so that the child's log lines land in the file the parent reads
    // afterwards.
    zuvtest::LogLines log;
    // The report needs a channel of its own: the child's standard output is the terminal, where
    // prompts and messages are mixed in.
    int resultPipe[2];
    ASSERT_EQ(pipe(resultPipe), 0);
    int master = -1;
    // forkpty makes the new pty the child's controlling terminal as well as its standard streams,
    // so a prompt or an echo ends up in master whichever way the handler opens the terminal.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(resultPipe[0]);
        CFakeCredentialAccess access;
        access.connectionWorks = c.connectionWorks;
        access.storeResult = c.storeResult;
        HIntentList parameters;
        // Built in the child from the table, since the handler changes the list and the report
        // needs its state afterwards.
        for (const auto &r : c.records)
            parameters.append(record(r.first, r.second ? withDir(r.second, dir).c_str() : nullptr));
        CQmxCredentialHandler(&access, c.isVyr10).handleQMXCredentials(c.commandIndex, parameters);
        // The "--" line separates the calls from the names, so neither part can be mistaken for
        // the other when one is empty.
        std::string report = access.calls + "--\n";
        for (const HSharedPtr &r : parameters)
            report += r->getString("parameter_name").toStdString() + " ";
        // The child leaves by _exit because it is a copy of the test program: a normal return
        // would go on running the parent's tests and exit handlers.
        if (write(resultPipe[1], report.data(), report.size()) < 0)
            _exit(2);
        _exit(0);
    }
    // The parent's copy of the write end has to go, or the read loop below would never see end of
    // file.
    close(resultPipe[1]);
    std::string screen;
    size_t from = 0;
    for (const Answer &a : c.answers) {
        ASSERT_TRUE(readUntil(master, a.prompt, screen, from)) << "no prompt " << a.prompt << "\n" << screen;
        // Moves one character past the start of the prompt just found. With a prompt at offset 40
        // the next search starts at 41, so the same output cannot satisfy the next answer.
        from = screen.find(a.prompt, from) + 1;
        const std::string keys = withDir(a.keys, dir);
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string report;
    char buffer[256];
    // Ends when the child exits and the last write end of the pipe closes with it.
    for (ssize_t n; (n = read(resultPipe[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    close(resultPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The NUL is built as a one-character string, since an empty string would be found at once and
    // nothing more would be read. Text output holds no NUL, so reading goes on to the end.
    readUntil(master, std::string(1, '\0'), screen, 0); // the rest; EIO once the child is gone
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The whole report is compared, so an extra call, a changed order or a record wrongly kept or
    // taken fails the case.
    EXPECT_EQ(report, withDir(c.calls, dir) + "--\n" + c.remaining);
    const std::string message(c.message);
    // An empty message is found at position 0, so cases without an outcome pass here and rely on
    // the log comparison below.
    EXPECT_EQ(screen.find(message) != std::string::npos, true) << screen;
    // The complete list of expected log lines: anything else logged, such as a typed value, makes
    // the comparison fail.
    std::vector<std::string> expectedLog{"INFO In handleQMXCredentials()"};
    if (!message.empty())
        expectedLog.push_back("INFO " + message);
    EXPECT_EQ(log.lines(), expectedLog);
    const std::string hidden(c.hidden);
    // Needed because a search for an empty string succeeds at position 0 and would fail the cases
    // that hide nothing.
    if (!hidden.empty()) {
        EXPECT_EQ(screen.find(hidden), std::string::npos) << screen;
        EXPECT_EQ(zuvtest::readFile(log.path()).find(hidden), std::string::npos);
    }
    for (const Answer &a : c.answers)
        EXPECT_NE(screen.find(a.prompt), std::string::npos);
    // Without answers no dialogue may start. The first prompt of either kind begins with "Provide"
    // or "Enter", so these two words suffice.
    if (c.answers.empty()) {
        EXPECT_EQ(screen.find("Enter"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Provide"), std::string::npos) << screen;
    }
}

// Compared literally with the terminal output, so a change of wording in the handler has to be
// repeated here.
const char kPasswordPrompt[] = "Provide Qmx password for Qmx username: ";
const char kKeyPath[] = "Enter private key path :";
const char kKeyQuestion[] = "Does private key has an associated password(yes/no) :";
const char kKeyPassword[] = "Enter private key password :";
const char kSaved[] =
    "Successfully saved Qmx credentials. Use the command zuv -clearqmxcreds to clear stored Qmx "
    "credentials.";

// In UserOnlyAsksWithoutEcho the typed "  Typex", DEL, "-s3cret " becomes "Type-s3cret": DEL
// erases the x and the outer spaces are trimmed. "YES please" counts as a yes to the key question,
// and a key path that does not exist ends the dialogue before that question. A user name without a
// value is taken out without a prompt, whereas a certificate without a value stays in the list.
// Other command indexes than 6 end in "reload" unless a user and password were applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialHandlerTest,
    testing::Values(
        CredentialCase{"StatusWithBoth", 2, true, true, 0,
                       {{"QMXUSERNAME", "admin"}, {"SERVERSETTINGS", ""}, {"QMXPASSWORD", "pw"}},
                       {}, "apply admin pw\n", "SERVERSETTINGS ", "", ""},
        CredentialCase{"UserOnlyAsksWithoutEcho", 2, true, true, 0,
                       {{"qmxusername", "admin"}},
                       {{kPasswordPrompt, "  Typex\x7f" "-s3cret \r"}},
                       "apply admin Type-s3cret\n", "", "", "s3cret"},
        CredentialCase{"PasswordWithoutUserIsDropped", 3, true, true, 0,
                       {{"SIMULATE", ""}, {"QMXPASSWORD", "pw"}},
                       {}, "reload\n", "SIMULATE ", "", ""},
        CredentialCase{"NoCredentialsReload", 4, true, true, 0, {{"NOAUTOVERIFY", ""}},
                       {}, "reload\n", "NOAUTOVERIFY ", "", ""},
        CredentialCase{"AUserWithoutValueStillGoes", 2, true, true, 0,
                       {{"QMXUSERNAME", nullptr}}, {}, "reload\n", "", "", ""},
        CredentialCase{"SetWithoutSupportedProcessor", 6, false, true, 0,
                       {{"QMXUSERNAME", "u"}, {"QMXPASSWORD", "p"}, {"MODE", "autostage"}},
                       {}, "apply u p\n", "MODE ", "Credentials not required on this system.", ""},
        CredentialCase{"SetConnectionFails", 6, true, false, 0,
                       {{"QMXUSERNAME", "u"}, {"QMXPASSWORD", "p"}},
                       {}, "apply u p\ntest\n", "",
                       "Qmx cannot be accessed with the username and password supplied.", ""},
        CredentialCase{"SetStores", 6, true, true, 0, {{"QMXUSERNAME", "u"}},
                       {{kPasswordPrompt, "hunter2\r"}},
                       "apply u hunter2\ntest\nstore u hunter2\n", "", kSaved, "hunter2"},
        CredentialCase{"SetStoreFails", 6, true, true, 1,
                       {{"QMXUSERNAME", "u"}, {"QMXPASSWORD", "p"}},
                       {}, "apply u p\ntest\nstore u p\n", "",
                       "Error while saving credentials to database.", ""},
        CredentialCase{"MissingCertificateNoPrompts", 2, true, true, 0,
                       {{"QMXCERTIFICATE", "{T}/missing.pem"}},
                       {}, "certificate {T}/missing.pem [] []\nreload\n", "", "", ""},
        CredentialCase{"CertificateKeyWithPassword", 2, true, true, 0,
                       {{"QMXCERTIFICATE", "{T}/client.pem"}, {"FORCE", ""}},
                       {{kKeyPath, " {T}/client.key \r"}, {kKeyQuestion, "YES please\r"},
                        {kKeyPassword, " k3ypass \r"}},
                       "certificate {T}/client.pem [{T}/client.key] [k3ypass]\nreload\n", "FORCE ",
                       "", "k3ypass"},
        CredentialCase{"CertificateKeyWithoutPassword", 2, true, true, 0,
                       {{"QMXCERTIFICATE", "{T}/client.pem"}},
                       {{kKeyPath, "{T}/client.key\r"}, {kKeyQuestion, "no\r"}},
                       "certificate {T}/client.pem [{T}/client.key] []\nreload\n", "", "", ""},
        CredentialCase{"CertificateKeyMissing", 2, true, true, 0,
                       {{"QMXCERTIFICATE", "{T}/client.pem"}},
                       {{kKeyPath, "{T}/nokey\r"}},
                       "certificate {T}/client.pem [{T}/nokey] []\nreload\n", "", "", ""},
        CredentialCase{"CertificateWithoutValueStays", 2, true, true, 0,
                       {{"QMXCERTIFICATE", nullptr}}, {}, "reload\n", "QMXCERTIFICATE ", "", ""}),
    [](const testing::TestParamInfo<CredentialCase> &info) { return std::string(info.param.name); });

// Ties the help text in the source tree to the behaviour tested here; the phrases must each stand
// on one line of the file to be found.
TEST(CredentialHelpTest, RecommendsThePrompt)
{
    const std::string help = zuvtest::readFile(zuvtest::sourceDir() + "/data/OnDemandHelp.txt");
    EXPECT_NE(help.find("asks for the password without showing it"), std::string::npos);
    EXPECT_NE(help.find("prefer the prompt"), std::string::npos);
    EXPECT_NE(help.find("  qmxcertificate=PATH "), std::string::npos);
}

// ---- The whole line under tmux ----

const char kTmuxPassword[] = "Zq7-tmux-Secret";

// Polls ready() up to 200 times with 50 ms between, about ten seconds plus the time ready() itself
// takes. Returns false if it stayed false throughout.
bool waitFor(const std::function<bool()> &ready)
{
    for (int i = 0; i < 200; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Run by the test below inside a tmux pane: parses the line, hands its
// parameters to the handler and waits until told to end.
TEST(CredentialTmuxChild, DISABLED_SetWithUserOnly)
{
    // Set by the test that starts this one. The DISABLED_ prefix keeps it out of ordinary runs,
    // where nobody would type the password.
    const char *dirValue = std::getenv("ZUV_CREDENTIAL_TEST_DIR");
    ASSERT_NE(dirValue, nullptr);
    const std::string dir = dirValue;
    // A real logger writing into the shared directory, so the parent can search the very log this
    // run produces.
    auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
    logger->initialize();
    g_globalLogFile = QString::fromStdString(dir + "/zuv_1.log");
    logger->addLogFile(g_globalLogFile, QStringLiteral("ZUV Log"));
    logger->setDebugEnabled(true);
    g_globalLogger = logger;

    CCommandLineParser parser(nullptr);
    ASSERT_TRUE(parser.parse("-set qmxusername=u"));
    const HSharedPtr tree = parser.getCommandIntent();
    // Taken from the parsed tree rather than built by hand, so the parser's logging of the line is
    // covered as well.
    HIntentList parameters = tree->getHIntent("parameters")->getHIntentList("parameter");
    CFakeCredentialAccess access;
    CQmxCredentialHandler(&access, true)
        .handleQMXCredentials(tree->getInt("command_index"), parameters);
    // Written under another name and then renamed: the parent waits for calls.txt to exist and
    // must not read it half written.
    zuvtest::writeFile(dir + "/calls.tmp", access.calls);
    ASSERT_EQ(rename((dir + "/calls.tmp").c_str(), (dir + "/calls.txt").c_str()), 0);
    // The process has to stay alive while the parent looks at its argument vector and the pane.
    // The result is not checked, so without the file it ends after about ten seconds.
    waitFor([&] { return QFile::exists(QString::fromStdString(dir + "/finish")); });
    // Cleared first, so that nothing logs through the global pointer once the logger is deleted.
    g_globalLogger = nullptr;
    delete logger;
}

// Returns the process ids whose command line contains secret, each followed by a space; empty if
// there are none.
std::string argumentVectorsHolding(const std::string &secret)
{
    std::string found;
    // /proc also lists directories such as "sys" and "self"; those whose names are not numbers are
    // skipped.
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        // Read without stream exceptions: a process may end between the listing and the read.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The arguments are separated by NUL bytes. The string keeps them with its length, so the
        // search reaches past the first argument.
        const std::string argv = cmdline.readAll().toStdString();
        if (argv.find(secret) != std::string::npos)
            found += entry.toStdString() + " ";
    }
    return found;
}

TEST(CredentialTmuxTest, ThePromptedPasswordShowsNowhere)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed (scripts/bootstrap installs it)";
    zuvtest::TempDir dir;
    // The process id gives this run a tmux server of its own, so kill-server below cannot end a
    // session someone else is using.
    const std::string socket = "zuvtest-" + std::to_string(getpid());
    // /dev/null as configuration keeps a user's own tmux settings from changing the result.
    const std::string tmux = "TERM=xterm tmux -f /dev/null -L " + socket + " ";
    char self[4096];
    // readlink does not end the path with a NUL; one byte is held back for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // The pane is the child's terminal: its prompt, and any echo, show there.
    const std::string childLine = "ZUV_CREDENTIAL_TEST_DIR=" + dir.path() + " " + zuvtest::shellQuoted(self)
                                  + " --gtest_also_run_disabled_tests"
                                    " --gtest_filter=CredentialTmuxChild.DISABLED_SetWithUserOnly"
                                    " 2>"
                                  + dir.file("child.err");
    // The line goes into a script because its own quoting would clash with the quotes around the
    // tmux command.
    zuvtest::writeFile(dir.file("run.sh"), childLine + "\n");
    ASSERT_EQ(zuvtest::runShell(tmux + "new-session -d -s zuv -x 200 -y 50 'sh " + dir.file("run.sh") + "'"), 0);
    // -S - starts at the beginning of the history and -J joins wrapped lines, so a message is
    // found in one piece even if it has scrolled or wrapped.
    auto pane = [&] {
        std::string text;
        zuvtest::runShell(tmux + "capture-pane -p -J -S - -t zuv", &text);
        return text;
    };
    const bool prompted = waitFor([&] { return pane().find(kPasswordPrompt) != std::string::npos; });
    if (!prompted) {
        zuvtest::runShell(tmux + "kill-server");
        FAIL() << "no prompt:\n" << pane() << zuvtest::readFile(dir.file("child.err"));
    }
    // Typed from a tmux buffer, so the password is in no argument vector, not even tmux's.
    zuvtest::writeFile(dir.file("typed"), kTmuxPassword);
    // The buffer file has no line end; Enter is sent separately after the paste, and -d deletes
    // the buffer once it is pasted.
    EXPECT_EQ(zuvtest::runShell(tmux + "load-buffer -b typed " + dir.file("typed")), 0);
    EXPECT_EQ(zuvtest::runShell(tmux + "paste-buffer -d -b typed -t zuv"), 0);
    EXPECT_EQ(zuvtest::runShell(tmux + "send-keys -t zuv Enter"), 0);
    const bool handled = waitFor([&] { return QFile::exists(QString::fromStdString(dir.file("calls.txt"))); });
    // Screen and argument vectors are taken before "finish" is written, because the child and its
    // pane go away after that.
    const std::string screen = pane();
    const std::string argvs = argumentVectorsHolding(kTmuxPassword);
    zuvtest::writeFile(dir.file("finish"), "");
    waitFor([&] { return zuvtest::runShell(tmux + "has-session -t zuv 2>/dev/null") != 0; });
    zuvtest::runShell(tmux + "kill-server 2>/dev/null");
    // Checked after the session is closed, since a failed assertion leaves the test at once and
    // would leave the tmux server running.
    ASSERT_TRUE(handled) << screen << zuvtest::readFile(dir.file("child.err"));

    // Shows that the typed password did arrive complete; otherwise its absence from the screen and
    // the log would prove nothing.
    EXPECT_EQ(zuvtest::readFile(dir.file("calls.txt")),
              std::string("apply u ") + kTmuxPassword + "\ntest\nstore u " + kTmuxPassword + "\n");
    EXPECT_NE(screen.find(kPasswordPrompt), std::string::npos) << screen;
    EXPECT_NE(screen.find(kSaved), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kTmuxPassword), std::string::npos) << screen;
    EXPECT_EQ(argvs, "");
    const std::string logText = zuvtest::readFile(dir.file("zuv_1.log"));
    // The logged command line shows that this is the right log and that it covers the parsing,
    // before the password is searched for in it.
    EXPECT_NE(logText.find("Command without EXE name: -set qmxusername=u"), std::string::npos) << logText;
    EXPECT_NE(logText.find("In handleQMXCredentials()"), std::string::npos);
    EXPECT_EQ(logText.find(kTmuxPassword), std::string::npos) << logText;
}

} // namespace
