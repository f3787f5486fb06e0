// labels: sim
// ADDCERTIFICATE over the real store adapter and the simulated processor: the
// gate as one table of firmware answers, the parameter's name, the dialogue
// on standard input (key path trimmed, the pass-phrase question answered in
// several ways, the pass phrase never echoed nor logged), and the result of
// a refused certificate.
#include "addcertificatecommandexecutor.h"

#include "global.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <cstdio>
#include <stdio_ext.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

// Unusual enough that finding it in the console or the log can only mean the pass phrase leaked.
const char *const kSecret = "pass-phrase-7Qz";
// Compared as a whole, final newline included, so any prompt printed before the refusal would fail
// the test.
const char *const kUnsupported =
    "Adding certificates is supported only for Qmx 5 with version greater than or equal to 2.10\n";

QSharedPointer<CHIntent> parameter(const char *name, const std::string &value)
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->setString(QStringLiteral("parameter_name"), QString::fromLatin1(name));
    record->setString(QStringLiteral("parameter_value"), QString::fromStdString(value));
    return record;
}

// Standard input from a text for one run (firmware versions as the processor
// prints them: minor 9 is "2.09"); the former input comes back after it.
class StandardInput
{
public:
    // Puts a pipe in place of descriptor 0. The text is written before anyone reads, so it must
    // fit into the pipe's buffer or the write would block. Closing the write end gives the reader
    // an end of file after the text instead of a wait.
    explicit StandardInput(const std::string &text)
    {
        int fds[2];
        m_saved = ::dup(0);
        // With no pipe, descriptor 0 is still the former input, and the destructor's restore does
        // no harm.
        if (::pipe(fds) != 0)
            return;
        (void)!::write(fds[1], text.data(), text.size());
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        // Changing the descriptor does not touch stdio's own state: buffered characters and an
        // end-of-file mark from earlier reading would otherwise reach this run.
        __fpurge(stdin);
        std::clearerr(stdin);
    }
    ~StandardInput()
    {
        ::dup2(m_saved, 0);
        ::close(m_saved);
        __fpurge(stdin); // what this run left unread is not the next one's
        std::clearerr(stdin);
    }

private:
    int m_saved = -1;
};

class AddCertificate : public zuvtest::ZuvMetadataSim
{
protected:
    // Firmware 5 at 2.10 just passes the gate, so tests about other things get beyond it. The key
    // pair is made afresh for each test, and -nodes leaves the key without a pass phrase.
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        ASSERT_EQ(0, zuvtest::runShell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=client -days 2 -keyout " +
                                       m_dir.file("client.key") + " -out " + m_dir.file("client.pem") +
                                       " 2>/dev/null"));
        // Removes the credential record so that a test does not start with what an earlier one
        // stored.
        CHIntent::removeJSONDocument(QStringLiteral("CZUVQmxDetails"));
    }

    // Runs the executor once with the given text as its input. The input is replaced before the
    // capture starts and restored after it on return; console must not be null.
    int run(const QList<QSharedPointer<CHIntent> > &parameters, const std::string &input, std::string *console)
    {
        CAddCertificateCommandExecutor executor(false, false, m_meta.get(), m_adapter.get(), parameters);
        StandardInput in(input);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    QList<QSharedPointer<CHIntent> > certificate() const { return {parameter("FILENAME", m_dir.file("client.pem"))}; }

    zuvtest::TempDir m_dir;
};

struct GateCase
{
    const char *name;
    const char *generation;
    // Major and minor number, not a decimal fraction: "2.9" means minor 9, which is below 10, so
    // it must be refused although 2.9 looks larger than 2.10.
    const char *version;
    bool allowed;
};

// GoogleTest calls this to show the parameter by its name instead of as raw bytes.
void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class AddCertificateGate : public AddCertificate, public testing::WithParamInterface<GateCase>
{
};

TEST_P(AddCertificateGate, AllowsQmx5From210)
{
    const GateCase &c = GetParam();
    ASSERT_TRUE(s_sim.ctl({"firmware", c.generation, c.version}));
    std::string console;
    // A key path that does not exist ends an allowed run at the second question.
    const int result = run(certificate(), "/no/such/key\n", &console);
    if (c.allowed) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(console, "Enter private key path :\n/no/such/key\nThe file /no/such/key is not present in the "
                           "provided location\n");
    } else {
        // An unreadable version also ends with 14, so the console text is needed to tell the two
        // apart.
        EXPECT_EQ(result, 14);
        EXPECT_EQ(console, kUnsupported);
    }
}

// 2.10 is the lowest version allowed and 2.9 the one just below it. The Qmx 4 case has a version
// that would pass, so only its generation can be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(Firmware, AddCertificateGate,
                         testing::Values(GateCase{"Qmx5v210", "5", "2.10", true}, GateCase{"Qmx5v250", "5", "2.50", true},
                                         GateCase{"Qmx5v209", "5", "2.9", false},
                                         GateCase{"Qmx5v202", "5", "2.2", false},
                                         GateCase{"Qmx4v250", "4", "2.50", false}),
                         [](const testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

// With generation 3 the version cannot be read: the result is the same 14 as for a refusal, but
// the console stays silent and the reason is found only in the log.
TEST_F(AddCertificate, UnreadableVersionOnlyLogs)
{
    ASSERT_TRUE(s_sim.ctl({"firmware", "3", "2.10"}));
    std::string console;
    EXPECT_EQ(14, run(certificate(), "", &console));
    EXPECT_EQ(console, "");
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "ERROR Failed to get Qmx version"));
}

TEST_F(AddCertificate, FileNameInLowerCaseIsNotTaken)
{
    std::string console;
    // The file exists and only the parameter name's case differs, so the "not present" message can
    // come only from the name. The input is empty because no question is reached.
    EXPECT_EQ(1, run({parameter("filename", m_dir.file("client.pem"))}, "", &console));
    EXPECT_EQ(console, "The file is not present in the provided location\n");
}

struct DialogueCase
{
    const char *name;
    const char *answer;
    bool asksPassPhrase;
};

void PrintTo(const DialogueCase &c, std::ostream *os) { *os << c.name; }

class AddCertificateDialogue : public AddCertificate, public testing::WithParamInterface<DialogueCase>
{
};

TEST_P(AddCertificateDialogue, AsksThePassPhraseWithoutEcho)
{
    const DialogueCase &c = GetParam();
    std::string console;
    // Three lines: the key path with two blanks on each side to test the trimming, the answer, and
    // the pass phrase. When the answer is no, the last line stays unread and StandardInput
    // discards it.
    const std::string input = "  " + m_dir.file("client.key") + "  \n" + c.answer + "\n" + kSecret + "\n";
    const int result = run(certificate(), input, &console);
    std::string expected = "Enter private key path :\n  " + m_dir.file("client.key") +
                           "  \nDoes private key has an associated password(yes/no) :\n" + c.answer + "\n";
    // The first newline ends the prompt; the second stands where an echoed line would be, with
    // nothing in front of it.
    if (c.asksPassPhrase)
        expected += "Enter private key password :\n\n";
    // Only the beginning is compared, since the text after the dialogue depends on how the
    // connection attempt ends.
    EXPECT_EQ(console.substr(0, expected.size()), expected);
    EXPECT_EQ(console.find(kSecret), std::string::npos) << "never echoed";
    for (const std::string &line : m_log.lines())
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    // The outcome the console tells, and a result a script can tell apart.
    const bool stored = console.find("Successfully connected to Qmx.") != std::string::npos;
    // Either outcome passes, provided that the result is 0 exactly when the console announces the
    // connection.
    EXPECT_EQ(result, stored ? 0 : 1) << console;
}

// "YES" and "yes please" must both lead to the pass-phrase question, so neither case nor trailing
// words may matter; an empty answer counts as no.
INSTANTIATE_TEST_SUITE_P(Answers, AddCertificateDialogue,
                         testing::Values(DialogueCase{"YesInCapitals", "YES", true},
                                         DialogueCase{"YesWithOtherWords", "yes please", true},
                                         DialogueCase{"No", "no", false}, DialogueCase{"Empty", "", false}),
                         [](const testing::TestParamInfo<DialogueCase> &info) { return std::string(info.param.name); });

} // namespace
