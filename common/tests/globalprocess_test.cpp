// labels: unit
// The process runners and probes against real children and signals.
#include "global.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The fake process table is bound over /proc in a private mount namespace.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

// Paths and markers are std::string from TempDir, while the runners take QString. fromStdString
// reads the bytes as UTF-8.
QString q(const std::string &text) { return QString::fromStdString(text); }

const QString kSh = QStringLiteral("/bin/sh");

// A process that is gone or a zombie waiting for its reaper no longer runs.
bool processRuns(pid_t pid)
{
    // A process that is gone has no stat file, so the open fails, getline fails with it and the
    // answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The second field of stat is the command name in parentheses, and it may itself hold blanks
    // and parentheses, so the search is for the last one. In "12 (a) b) S 1" that is the one after
    // b, and the state letter S stands two characters further on.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls for at most 100 times 20 ms, about two seconds. A kill takes effect a moment after it is
// sent, and an orphaned grandchild is reaped by another process, so a single look right after a
// runner returns could still find either of them.
bool waitUntilGone(pid_t pid)
{
    for (int i = 0; i < 100 && processRuns(pid); ++i)
        usleep(20000);
    // Looks once more, since the loop may have ended on its count right after a sleep.
    return !processRuns(pid);
}

// ---- the argument-list runner ----

struct ExitCase
{
    const char *name;
    const char *script;
    // Either the child's own exit status, 0 to 255, or the constant that stands for any death by
    // signal.
    int expected;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

class RunProgramExit : public testing::TestWithParam<ExitCase> {};

TEST_P(RunProgramExit, ReportsStatus)
{
    EXPECT_EQ(CGlobal::runProgram(kSh, {"-c", GetParam().script}), GetParam().expected);
}

// 255 is the highest status a child can return and must come through unchanged, not be mistaken
// for an error value. In the signal rows the shell kills itself through $$; signals 9 and 15 give
// the same result, so the signal's number is not reported.
INSTANTIATE_TEST_SUITE_P(
    Children, RunProgramExit,
    testing::Values(ExitCase{"Success", "exit 0", 0}, ExitCase{"ExitThree", "exit 3", 3},
                    ExitCase{"Exit255", "exit 255", 255},
                    ExitCase{"KilledBySignal9", "kill -9 $$", CGlobal::kProcessKilledBySignal},
                    ExitCase{"KilledBySignal15", "kill -15 $$", CGlobal::kProcessKilledBySignal}),
    [](const testing::TestParamInfo<ExitCase> &info) { return std::string(info.param.name); });

TEST(RunProgram, ArgumentsReachTheChildLiterally)
{
    TempDir dir;
    const std::string marker = dir.file("injected");
    // Each entry would act or change if a shell read it again: a separator, both forms of command
    // substitution, blanks and a tab that would split, unmatched quotes, a redirection, and an
    // empty argument that would vanish.
    const QStringList hostile = {"; rm -rf /", "$(touch " + q(marker) + ")", "`touch " + q(marker) + "`",
                                 "a b\tc", "'\"", "> " + q(marker), ""};
    // The word after the script becomes $0, so the list under test starts at $1. Without that "sh"
    // the first entry would be missing from "$@".
    QStringList arguments = {"-c", "for a in \"$@\"; do printf '%s|' \"$a\"; done", "sh"};
    arguments += hostile;
    ASSERT_EQ(CGlobal::runProgram(kSh, arguments, q(dir.file("out"))), 0);
    // The script ends each argument with a bar, hence the one added after the join. The empty last
    // argument shows as two bars in a row at the end, so a dropped argument would be noticed.
    EXPECT_EQ(q(readFile(dir.file("out"))), hostile.join('|') + '|');
    EXPECT_FALSE(QFile::exists(q(marker)));
}

TEST(RunProgram, MergesErrorIntoTheOutputFileAndAppendsOnRequest)
{
    TempDir dir;
    const QString out = q(dir.file("out"));
    writeFile(dir.file("out"), "old\n");
    // The two lines go to different streams and must arrive in the order they were written, after
    // the old line, which they may not overwrite.
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "echo one; echo two >&2"}, out, true), 0);
    EXPECT_EQ(readFile(dir.file("out")), "old\none\ntwo\n");
    // With append false the three earlier lines are gone, not just overwritten from the start.
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "echo three"}, out, false), 0);
    EXPECT_EQ(readFile(dir.file("out")), "three\n");
}

TEST(RunProgram, TheOutputFileIsTheOwnersAlone)
{
    TempDir dir;
    // With this mask a file created in the ordinary way with 0666 would end up 0644, so the 0600
    // expected below has to come from the runner.
    umask(022);
    struct stat info {};
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "echo one"}, q(dir.file("new.log")), false), 0);
    ASSERT_EQ(stat(dir.file("new.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An existing file that others can read must be tightened as well: it starts at 0644, keeps
    // its old line and ends at 0600.
    writeFile(dir.file("old.log"), "old\n");
    ASSERT_EQ(chmod(dir.file("old.log").c_str(), 0644), 0);
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "echo two"}, q(dir.file("old.log")), true), 0);
    ASSERT_EQ(stat(dir.file("old.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(dir.file("old.log")), "old\ntwo\n");
}

// What another user may have left at a console file's name: a fresh file
// replaces it (a link or a second name is removed, never written through), an
// appended one must be a plain file of this user; else nothing runs.
struct ConsoleRow
{
    const char *name;
    const char *setup;  // shell, with $D the directory, out the name, victim a file of its own
    bool append;
    // False means that the runner refuses: kProcessNotStarted comes back and the child never gets
    // to run.
    bool runs;
    const char *output;  // what out holds afterwards when the child ran
};

std::ostream &operator<<(std::ostream &out, const ConsoleRow &row) { return out << row.name; }

// The same setup can go either way depending on append. With a link to the victim at the name, a
// fresh run removes the link and writes "ran" to a new file, while an appending run is refused. Of
// the fresh rows only the directory is refused; of the appending rows only a new file and the
// user's own plain file are accepted. The chown row needs the right to give files away.
const ConsoleRow kConsoleRows[] = {
    {"FreshFile", "true", false, true, "ran\n"},
    {"FreshOverOld", "echo old > $D/out", false, true, "ran\n"},
    {"FreshOverLink", "ln -s $D/victim $D/out", false, true, "ran\n"},
    {"FreshOverDanglingLink", "ln -s $D/created $D/out", false, true, "ran\n"},
    {"FreshOverSecondName", "ln $D/victim $D/out", false, true, "ran\n"},
    {"FreshOverPipe", "mkfifo $D/out", false, true, "ran\n"},
    {"FreshOverDirectory", "mkdir $D/out", false, false, ""},
    {"AppendNew", "true", true, true, "ran\n"},
    {"AppendOwn", "echo old > $D/out", true, true, "old\nran\n"},
    {"AppendThroughLink", "ln -s $D/victim $D/out", true, false, ""},
    {"AppendThroughDanglingLink", "ln -s $D/created $D/out", true, false, ""},
    {"AppendSecondName", "ln $D/victim $D/out", true, false, ""},
    {"AppendOtherOwner", "echo old > $D/out && chown nobody $D/out", true, false, ""},
    {"AppendPipe", "mkfifo $D/out", true, false, ""},
    {"AppendDirectory", "mkdir $D/out", true, false, ""},
};

class RunProgramConsoleFile : public ::testing::TestWithParam<ConsoleRow>
{
};

// Three witness files tell what happened apart from the status: "child" exists only if the script
// ran, "victim" must keep its text, and "created", the target of the dangling links, must never
// come into being.
TEST_P(RunProgramConsoleFile, NeverWritesThroughWhatStandsAtTheName)
{
    const ConsoleRow &row = GetParam();
    TempDir dir;
    writeFile(dir.file("victim"), "precious\n");
    // Owner and mode of the victim are thus like those of a proper console file, which leaves its
    // second name as the reason to refuse it in AppendSecondName.
    ASSERT_EQ(0, ::chmod(dir.file("victim").c_str(), 0600));
    std::string setup = row.setup;
    // Replaces one $D per pass until none is left, so "ln -s $D/victim $D/out" takes two passes.
    // It ends because the directory's path does not itself contain $D.
    for (std::string::size_type at; (at = setup.find("$D")) != std::string::npos;)
        setup.replace(at, 2, dir.path());
    ASSERT_EQ(0, zuvtest::runShell(setup));
    const int status =
        CGlobal::runProgram(kSh, {"-c", "touch " + q(dir.file("child")) + "; echo ran"}, q(dir.file("out")), row.append);
    EXPECT_EQ(row.runs ? 0 : CGlobal::kProcessNotStarted, status);
    EXPECT_EQ(row.runs, QFile::exists(q(dir.file("child"))));
    EXPECT_EQ("precious\n", readFile(dir.file("victim")));
    EXPECT_FALSE(QFile::exists(q(dir.file("created"))));
    if (row.runs) {
        struct stat info {};
        // lstat looks at the name itself; stat would follow a link left in place and report the
        // regular file behind it.
        ASSERT_EQ(0, ::lstat(dir.file("out").c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // One name only: in FreshOverSecondName the output must be a new file, no longer the one
        // it shared with the victim.
        EXPECT_EQ(1u, info.st_nlink);
        EXPECT_EQ(row.output, readFile(dir.file("out")));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RunProgramConsoleFile, ::testing::ValuesIn(kConsoleRows),
                         [](const ::testing::TestParamInfo<ConsoleRow> &info) { return info.param.name; });

TEST(RunProgram, StandardInputIsEmpty)
{
    TempDir dir;
    // cat returns at once only if its input is at its end. Were the caller's input passed on, cat
    // could wait on it, and the limit of 10 seconds turns such a hang into a failure.
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "cat; echo end"}, q(dir.file("out")), false, 10000), 0);
    EXPECT_EQ(readFile(dir.file("out")), "end\n");
}

TEST(RunProgram, MissingProgramDoesNotStart)
{
    // A shell would report a missing program as exit status 127; the runner starts the program
    // directly and has a separate value for a failed start, which no exit status can be confused
    // with.
    EXPECT_EQ(CGlobal::runProgram("/nonexistent/program", {}), CGlobal::kProcessNotStarted);
}

// The child seam stands in for the process only: the output file is opened
// (and refused) by the runner as for a real child.
int g_seamCalls = 0;
// Starts at a value that is neither a descriptor nor the -1 handed over when there is no output
// file, so a seam that was never called can be told apart.
int g_seamFd = -2;
// Plays the child: writes its program and arguments, joined by blanks, to the descriptor it was
// given and returns the exit status 7. Without a descriptor it writes nothing and still returns 7.
int answeringChild(const QString &program, const QStringList &arguments, int outputFd)
{
    ++g_seamCalls;
    g_seamFd = outputFd;
    const QByteArray text = (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8();
    // A failed or short write returns 99, so it shows up as a wrong status and not only as wrong
    // file content.
    if (outputFd >= 0 && ::write(outputFd, text.constData(), size_t(text.size())) != text.size())
        return 99;
    return 7;
}

TEST(RunProgram, ChildSeamAnswersThroughTheOpenedOutputFile)
{
    TempDir dir;
    writeFile(dir.file("victim"), "precious\n");
    ASSERT_EQ(0, ::symlink(dir.file("victim").c_str(), dir.file("linked").c_str()));
    g_seamCalls = 0;
    // The function is state shared by the whole process: from here on runProgram calls it in place
    // of starting a child, until it is reset.
    CGlobal::setChildFunction(answeringChild);
    const int answered = CGlobal::runProgram("esxcli", {"system", "stats"}, q(dir.file("out")), false);
    const int discarded = CGlobal::runProgram("esxcli", {"x"});
    // Kept before the third run, which would overwrite the global if it reached the seam by
    // mistake.
    const int discardedFd = g_seamFd;
    const int refused = CGlobal::runProgram("esxcli", {"y"}, q(dir.file("linked")), true);
    CGlobal::setChildFunction(nullptr);
    EXPECT_EQ(7, answered);
    EXPECT_EQ("esxcli system stats\n", readFile(dir.file("out")));
    EXPECT_EQ(7, discarded);
    EXPECT_EQ(-1, discardedFd);
    EXPECT_EQ(CGlobal::kProcessNotStarted, refused);
    // Only the first two runs count. The third was refused when its output file, a link, was
    // opened for appending, before any child was asked for.
    EXPECT_EQ(2, g_seamCalls);
    EXPECT_EQ("precious\n", readFile(dir.file("victim")));
    // Without the seam, the process runs again.
    EXPECT_EQ(3, CGlobal::runProgram(kSh, {"-c", "exit 3"}));
}

TEST(RunProgram, StartsTheChildInItsWorkingDirectoryAndKeepsTheCallers)
{
    TempDir dir;
    TempDir work;
    const QString before = QDir::currentPath();
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "pwd -P; exit 4"}, q(dir.file("out")), false, -1, q(work.path())), 4);
    // pwd -P prints the path with links resolved, so the expected side has to be resolved too; the
    // two would differ if the temporary directory were reached through a link.
    EXPECT_EQ(readFile(dir.file("out")), QDir(q(work.path())).canonicalPath().toStdString() + "\n");
    // The change of directory has to take place in the child, since the current directory belongs
    // to the whole calling process.
    EXPECT_EQ(QDir::currentPath(), before);
    // Without one, the caller's.
    ASSERT_EQ(CGlobal::runProgram(kSh, {"-c", "pwd -P"}, q(dir.file("out"))), 0);
    EXPECT_EQ(readFile(dir.file("out")), QDir(before).canonicalPath().toStdString() + "\n");
}

TEST(RunProgram, AWorkingDirectoryThatCannotBeEnteredIsAFailedStart)
{
    // The marker is given by its full path in a directory that exists, so it would appear if the
    // child were started in some other directory after all.
    TempDir dir;
    const std::string marker = dir.file("ran");
    EXPECT_EQ(CGlobal::runProgram(kSh, {"-c", "touch " + q(marker)}, QString(), false, -1, q(dir.file("missing"))),
              CGlobal::kProcessNotStarted);
    EXPECT_FALSE(QFile::exists(q(marker)));
}

TEST(RunProgram, TimeOutKillsTheChildAndWhatItStarted)
{
    TempDir dir;
    const std::string pids = dir.file("pids");
    // Writes the sleeping grandchild's pid first and the shell's own second, the order in which
    // they are read back. The final wait keeps the shell alive, so both processes are running when
    // the 500 ms are over.
    const QString script = "sleep 60 & echo $! > " + q(pids) + "; echo $$ >> " + q(pids) + "; wait";
    EXPECT_EQ(CGlobal::runProgram(kSh, {"-c", script}, QString(), false, 500),
              CGlobal::kProcessTimedOut);
    std::ifstream in(pids);
    pid_t grandchild = 0;
    pid_t child = 0;
    ASSERT_TRUE(in >> grandchild >> child);
    // The grandchild is not the runner's own child, so killing the shell alone would leave it
    // asleep for a minute. Both get a short while to disappear.
    EXPECT_TRUE(waitUntilGone(child));
    EXPECT_TRUE(waitUntilGone(grandchild));
}

// ---- an interrupted command's child ----

// A child (and a helper it started) of an interruptible command, a signal
// noted 300 ms after its start: the runner ends the whole process group,
// on SIGTERM or, for one that ignores it, on SIGKILL after the grace, and
// throws CInterrupted; the children of a command outside the section run on.
struct InterruptedChild
{
    const char *name;
    const char *trap;       // the child's handling of SIGTERM (MARK: the marker file)
    bool captured;          // the update manager's runner, else runProgram
    bool termFirst;         // the child saw SIGTERM before anything else
    qint64 withinMs;        // the end comes within this
};
void PrintTo(const InterruptedChild &c, std::ostream *os) { *os << c.name; }

class InterruptedRunner : public testing::TestWithParam<InterruptedChild>
{
};

// The runner blocks this thread while a second one notes the stop, so the exception is the way
// out. Everything the checks need is gathered first, and the thread, the section and the signal
// mask are put back before the first check on the outcome.
TEST_P(InterruptedRunner, EndsTheChildsProcessGroupAndThrows)
{
    const InterruptedChild &c = GetParam();
    TempDir dir;
    const std::string pids = dir.file("pids");
    const std::string marker = dir.file("term");
    // The trap comes before the sleep is started, and that matters for the helper: an ignored
    // SIGTERM is inherited, so with an empty trap the sleep ignores it too, while a trap with a
    // command is reset to the default in the helper.
    const QString script = QString::fromLatin1(c.trap).replace(QLatin1String("MARK"), q(marker)) +
                           " sleep 600 & echo $! > " + q(pids) + "; echo $$ >> " + q(pids) + "; wait";
    // As an interruptible command has them: blocked, taken by a thread.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, signal);
    sigset_t before;
    // The mask is set before the second thread is created, because a new thread inherits it. The
    // old mask is kept for the end of the test.
    ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &blocked, &before));
    CGlobal::beginInterruptible();
    // The 300 ms give the shell time to write both pids. The stop is noted by a direct call; no
    // real signal is sent to the test process.
    std::thread signaller([] {
        ::usleep(300000);
        CGlobal::noteStop(SIGINT);
    });
    const qint64 started = CGlobal::monotonicMilliseconds();
    // Zero is no signal number, so a runner that returns normally instead of throwing fails the
    // comparison with SIGINT.
    int thrown = 0;
    try {
        // Both runners get -1 as the time limit, so the noted stop, and not a timeout, has to end
        // a child that would otherwise sleep for 600 seconds.
        if (c.captured) {
            QByteArray output;
            QByteArray errors;
            int exitCode = 0;
            CGlobal::runUpdateManagerProcess(QString(), kSh, {"-c", script}, QByteArray(), output, errors, exitCode,
                                             -1, QString(), true);
        } else {
            CGlobal::runProgram(kSh, {"-c", script}, QString(), false, -1);
        }
    } catch (const CInterrupted &interrupted) {
        thrown = interrupted.signal;
    }
    const qint64 took = CGlobal::monotonicMilliseconds() - started;
    // Joined before the section is closed, so the stop cannot be noted outside it; a thread still
    // joinable when its object is destroyed would also end the program.
    signaller.join();
    CGlobal::endInterruptible();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(SIGINT, thrown);
    // The marker is written by the trap command, so it proves that SIGTERM arrived and the child
    // had time to act on it before any SIGKILL.
    EXPECT_EQ(c.termFirst, QFile::exists(q(marker)));
    EXPECT_LT(took, c.withinMs);
    std::ifstream in(pids);
    pid_t helper = 0;
    pid_t child = 0;
    ASSERT_TRUE(in >> helper >> child);
    // Checked at once, without the polling used after a timeout: when the exception arrives, the
    // child and its helper must already have stopped running.
    EXPECT_FALSE(processRuns(child));
    EXPECT_FALSE(processRuns(helper));
}

// The limits include the 300 ms before the stop. A child that obeys SIGTERM has to be gone within
// 2.5 seconds; one that ignores it is first given the grace, hence 8 seconds. That last row has no
// trap command, so no marker is expected.
INSTANTIATE_TEST_SUITE_P(
    Children, InterruptedRunner,
    testing::Values(InterruptedChild{"EndsOnSigterm", "trap 'echo term > MARK; exit 0' TERM;", false, true, 2500},
                    InterruptedChild{"UpdateManagerEndsOnSigterm", "trap 'echo term > MARK; exit 0' TERM;", true,
                                     true, 2500},
                    InterruptedChild{"IgnoringSigtermIsKilled", "trap '' TERM;", false, false, 8000}),
    [](const testing::TestParamInfo<InterruptedChild> &info) { return std::string(info.param.name); });

// The stop is noted while the child is still in its one second of sleep. Status 0 shows that it
// finished by itself, and an exception here would fail the test.
TEST(InterruptedRunner, OutsideTheSectionTheChildRunsOn)
{
    std::thread signaller([] {
        ::usleep(300000);
        CGlobal::noteStop(SIGINT);
    });
    EXPECT_EQ(0, CGlobal::runProgram(kSh, {"-c", "sleep 1"}, QString(), false, -1));
    signaller.join();
}

// ---- the captured-output runners ----

TEST(RunProcessWithExitCode, CapturesBothStreamsTrimmedAndTheExitCode)
{
    QByteArray output;
    QByteArray error;
    // A start value that differs from every exit status, so the 3 checked below must have been
    // stored by the runner.
    int exitCode = -100;
    // True means that the child ran to its end, whatever its status; the caller has to look at
    // exitCode for success. The blanks and newlines around both texts are trimmed.
    ASSERT_TRUE(CGlobal::runProcessWithExitCode(QString(), kSh,
                                                {"-c", "printf ' out \\n'; echo ' err ' >&2; exit 3"},
                                                output, error, exitCode, 10000));
    EXPECT_EQ(output, "out");
    EXPECT_EQ(error, "err");
    EXPECT_EQ(exitCode, 3);
}

TEST(RunProcessWithExitCode, SignalIsNotAnExitCode)
{
    QByteArray output;
    QByteArray error;
    int exitCode = -100;
    // Still true, with the signal constant in place of an exit status. runProcess, which has no
    // way to hand back a status, answers false for the same child.
    ASSERT_TRUE(CGlobal::runProcessWithExitCode(QString(), kSh, {"-c", "kill -9 $$"}, output, error,
                                                exitCode, 10000));
    EXPECT_EQ(exitCode, CGlobal::kProcessKilledBySignal);
}

TEST(RunProcessWithExitCode, TimeOutLeavesOutputsUnchanged)
{
    QByteArray output = "before";
    QByteArray error = "before";
    int exitCode = 42;
    // The child has written its "x" long before the 300 ms are over, yet that partial output is
    // dropped: on false the caller's three variables keep what they held.
    EXPECT_FALSE(CGlobal::runProcessWithExitCode(QString(), kSh, {"-c", "echo x; sleep 30"}, output,
                                                 error, exitCode, 300));
    EXPECT_EQ(output, "before");
    EXPECT_EQ(error, "before");
    EXPECT_EQ(exitCode, 42);
}

TEST(RunProcess, UsesTheWorkingDirectory)
{
    TempDir dir;
    QByteArray output;
    // The program is given by its bare name and looked up on the search path. Its closing newline
    // is trimmed, so the output equals the directory's path.
    ASSERT_TRUE(CGlobal::runProcess(q(dir.path()), "pwd", {}, output, 10000));
    EXPECT_EQ(output, QByteArray::fromStdString(dir.path()));
}

TEST(RunProcess, MissingProgramIsFalse)
{
    QByteArray output = "unchanged";
    EXPECT_FALSE(CGlobal::runProcess(QString(), "/nonexistent/program", {}, output, 1000));
    EXPECT_EQ(output, "unchanged");
}

// A version check reads a killed child's empty output as a wrong version:
// a run without an exit status to hand back must not count as finished.
TEST(RunProcess, AChildKilledBySignalIsFalse)
{
    QByteArray output;
    QByteArray error;
    // Output that arrived before the signal does not turn the run into a success.
    EXPECT_FALSE(CGlobal::runProcess(QString(), kSh, {"-c", "echo partial; kill -9 $$"}, output, 10000));
    EXPECT_FALSE(CGlobal::runProcessWithOutputs(QString(), kSh, {"-c", "kill -9 $$"}, output, error, 10000));
}

TEST(RunProcessWithOutputs, MergesStandardError)
{
    QByteArray output;
    // Leftover text in the second array has to be cleared, since standard error now arrives in the
    // first.
    QByteArray error = "stale";
    ASSERT_TRUE(CGlobal::runProcessWithOutputs(QString(), kSh, {"-c", "echo out; echo err >&2"},
                                               output, error, 10000));
    EXPECT_EQ(output, "out\nerr");
    EXPECT_TRUE(error.isEmpty());
}

TEST(RunProcessWithTerminal, SetsTermForTheChild)
{
    TempDir dir;
    // This runner hands back no output, so the child writes the variable to a file itself; printf
    // adds no newline, and the content must match exactly.
    ASSERT_TRUE(CGlobal::runProcessWithTerminal(
        QString(), kSh, {"-c", "printf %s \"$TERM\" > " + q(dir.file("term"))}, 10000));
    EXPECT_EQ(readFile(dir.file("term")), "vt100");
}

// ---- the update manager's runner ----

struct RootCase
{
    const char *name;
    const char *root;
    // Chooses the variable that carries the root: true sets DRAV_ROOT, false sets DWODRAV_ROOT,
    // and the other one stays absent.
    bool newLayout;
    const char *expected;  // DRAV_ROOT|DWODRAV_ROOT as the child saw them
};
void PrintTo(const RootCase &c, std::ostream *os) { *os << c.name; }

class UpdateManagerEnvironment : public testing::TestWithParam<RootCase> {};

TEST_P(UpdateManagerEnvironment, SetsExactlyTheVariableOfItsLayout)
{
    // The child inherits this process's environment, so a value already set here would appear in
    // its output as if the runner had put it there.
    unsetenv("DRAV_ROOT");
    unsetenv("DWODRAV_ROOT");
    QByteArray output;
    QByteArray error;
    int exitCode = -100;
    // The form ${NAME-unset}, without a colon, gives "unset" only if the variable does not exist;
    // one set to nothing would print as nothing. The EmptyRoot row thus proves that an empty root
    // sets no variable at all.
    ASSERT_TRUE(CGlobal::runUpdateManagerProcess(
        QString(), kSh,
        {"-c", "printf '%s|%s' \"${DRAV_ROOT-unset}\" \"${DWODRAV_ROOT-unset}\""}, QByteArray(),
        output, error, exitCode, 10000, GetParam().root, GetParam().newLayout));
    EXPECT_EQ(output, GetParam().expected);
    EXPECT_EQ(exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, UpdateManagerEnvironment,
    testing::Values(RootCase{"EmptyRoot", "", true, "unset|unset"},
                    RootCase{"NewLayout", "/opt/drav", true, "/opt/drav|unset"},
                    RootCase{"OldLayout", "/opt/drav", false, "unset|/opt/drav"}),
    [](const testing::TestParamInfo<RootCase> &info) { return std::string(info.param.name); });

TEST(RunUpdateManagerProcess, DeliversTheInputLine)
{
    QByteArray output;
    QByteArray error;
    int exitCode = -100;
    // The input goes to the child's standard input and not into its arguments, where other users
    // could read it in the process list.
    ASSERT_TRUE(CGlobal::runUpdateManagerProcess(
        QString(), kSh, {"-c", "read line; echo \"got:$line\"; exit 4"}, "secret key text", output,
        error, exitCode, 10000, QString(), false));
    EXPECT_EQ(output, "got:secret key text");
    EXPECT_EQ(exitCode, 4);
}

TEST(RunUpdateManagerProcess, InputEndsAfterTheLine)
{
    QByteArray output;
    QByteArray error;
    int exitCode = -100;
    // cat returns only when its input ends, so a pipe left open would run into the time limit and
    // give false.
    ASSERT_TRUE(CGlobal::runUpdateManagerProcess(QString(), kSh, {"-c", "cat; echo end"}, "key text",
                                                 output, error, exitCode, 10000, QString(), false));
    // The text was passed without a newline, and the one between it and "end" is added by the
    // runner.
    EXPECT_EQ(output, "key text\nend");
    EXPECT_EQ(exitCode, 0);
}

TEST(RunUpdateManagerProcess, TimeOutIsFalse)
{
    QByteArray output;
    QByteArray error;
    int exitCode = 7;
    // As with the other captured runs, a timeout leaves the exit code as it was, here 7.
    EXPECT_FALSE(CGlobal::runUpdateManagerProcess(QString(), kSh, {"-c", "sleep 30"}, "x", output,
                                                  error, exitCode, 300, QString(), false));
    EXPECT_EQ(exitCode, 7);
}

// ---- shell texts ----

TEST(RunSystemCommand, ExitStatusAndSignal)
{
    // The text is read by a shell, since exit is a shell builtin and not a program. A signal gives
    // the same constant as in runProgram.
    EXPECT_EQ(CGlobal::runSystemCommand("exit 3", false), 3);
    EXPECT_EQ(CGlobal::runSystemCommand("true", true), 0);
    EXPECT_EQ(CGlobal::runSystemCommand("kill -9 $$", false), CGlobal::kProcessKilledBySignal);
}

struct ShellCase
{
    const char *name;
    const char *command;
    bool success;
    const char *output;
};
void PrintTo(const ShellCase &c, std::ostream *os) { *os << c.name; }

class ExecuteShellCommand : public testing::TestWithParam<ShellCase> {};

TEST_P(ExecuteShellCommand, SucceedsOnlyWithOutputAndStatusZero)
{
    // Unlike after a timeout, the output is replaced even when the answer is false: NoOutput
    // leaves it empty and Failing leaves "partial".
    QByteArray output = "unchanged";
    EXPECT_EQ(CGlobal::executeShellCommand(GetParam().command, output), GetParam().success);
    EXPECT_EQ(output, GetParam().output);
}

// Only the ends of the whole output are trimmed: "  a b  " and "c" on two lines become "a b  ", a
// newline and "c", with the blanks inside kept. NoOutput fails although its status is 0, Failing
// although it printed something.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExecuteShellCommand,
    testing::Values(ShellCase{"Output", "echo '  a b  '; echo c", true, "a b  \nc"},
                    ShellCase{"NoOutput", "true", false, ""},
                    ShellCase{"Failing", "echo partial; exit 2", false, "partial"},
                    ShellCase{"Pipeline", "printf 'x\\ny\\n' | wc -l", true, "2"}),
    [](const testing::TestParamInfo<ShellCase> &info) { return std::string(info.param.name); });

TEST(RunCommandToFile, ReadsAndRemovesTheOutputFile)
{
    TempDir dir;
    // The blank in the name shows that the path reaches the file as one piece, even though the
    // command is shell text.
    const QString out = q(dir.file("out file"));
    QByteArray content;
    // With an empty argument list the first parameter is a shell text; the last parameter decides
    // whether the file is removed after it was read. The content is not trimmed and keeps its
    // newline.
    ASSERT_TRUE(CGlobal::runCommandToFile("echo hello", content, out, {}, true));
    EXPECT_EQ(content, "hello\n");
    EXPECT_FALSE(QFile::exists(out));
    ASSERT_TRUE(CGlobal::runCommandToFile("echo kept", content, out, {}, false));
    EXPECT_TRUE(QFile::exists(out));
}

TEST(RunCommandToFile, ArgumentsReachTheProgramLiterally)
{
    TempDir dir;
    const QString marker = q(dir.file("injected"));
    QByteArray content;
    // With arguments present the first parameter is a program and no shell text is built from
    // them. The "sh" takes the place of $0, and printf repeats its format for each remaining
    // argument, which gives one bar after each.
    ASSERT_TRUE(CGlobal::runCommandToFile(kSh, content, q(dir.file("out")),
                                          {"-c", "printf '%s|' \"$@\"", "sh", "a; touch " + marker,
                                           "$(touch " + marker + ")", "b c"},
                                          true));
    EXPECT_EQ(content, "a; touch " + marker.toUtf8() + "|$(touch " + marker.toUtf8() + ")|b c|");
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(RunCommandToFile, FailingCommandIsFailureAndAnOldFileIsNotItsOutput)
{
    TempDir dir;
    writeFile(dir.file("out"), "old output of an earlier run\n");
    QByteArray content;
    // The content is delivered even on failure, so a caller can show what the command said. The
    // old line must be gone, or a failed command would seem to have printed it.
    EXPECT_FALSE(CGlobal::runCommandToFile("echo partial; exit 3", content, q(dir.file("out")), {},
                                           false));
    EXPECT_EQ(content, "partial\n");
    EXPECT_EQ(readFile(dir.file("out")), "partial\n");
    EXPECT_FALSE(CGlobal::runCommandToFile("kill -9 $$", content, q(dir.file("out")), {}, false));
    EXPECT_FALSE(CGlobal::runCommandToFile("/nonexistent/program", content, q(dir.file("out")),
                                           {"-x"}, false));
}

TEST(RunCommandToFile, LinkAtTheOutputNameIsReplacedNotFollowed)
{
    TempDir dir;
    writeFile(dir.file("precious"), "keep me");
    ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("out").c_str()), 0);
    QByteArray content;
    ASSERT_TRUE(CGlobal::runCommandToFile("echo new", content, q(dir.file("out")), {}, false));
    EXPECT_EQ(content, "new\n");
    EXPECT_EQ(readFile(dir.file("precious")), "keep me");
    struct stat info {};
    // lstat shows what stands at the name itself: a regular file has taken the link's place, and
    // the link's former target keeps its text.
    ASSERT_EQ(lstat(dir.file("out").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(RunCommandToFile, NeverRemovesDevNull)
{
    QByteArray content = "x";
    // Removal is asked for, but the device must survive it: run as root, an unlink would succeed
    // and leave the system without its null device. The check on the character device below would
    // catch a plain file put in its place.
    EXPECT_TRUE(CGlobal::runCommandToFile("echo gone", content, "/dev/null", {}, true));
    EXPECT_TRUE(content.isEmpty());
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(RunCommandToFile, UnreadableOutputIsFalse)
{
    QByteArray content;
    // The command itself would succeed; the answer is false because the output's directory does
    // not exist.
    EXPECT_FALSE(CGlobal::runCommandToFile("true", content, "/nonexistent/dir/out", {}, true));
}

// ---- probes ----

TEST(IsProcessAlive, SelfReapedChildAndGroups)
{
    EXPECT_TRUE(CGlobal::isProcessAlive(getpid()));
    const pid_t child = fork();
    // _exit leaves without running the exit handlers and buffered output that the child copied
    // from the test program.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Until it is reaped, the child is a zombie that still holds its pid, and a null signal to it
    // would succeed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(CGlobal::isProcessAlive(child));
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so
    // passing them on would report something alive. Neither names a single process.
    EXPECT_FALSE(CGlobal::isProcessAlive(0));
    EXPECT_FALSE(CGlobal::isProcessAlive(-1));
}

// A process table of our own: a directory of comm, cmdline, status files and
// exe links bound over /proc inside the test's mount namespace for the
// duration of a probe, so the probe sees exactly these processes and no child
// is ever started. A uid below 0 leaves the status file out; an empty exe
// leaves the link out.
class FakeProcessTable
{
public:
    // Adds one process as a directory named by the next number, from 100 on. The kernel cuts comm
    // to 15 characters, which is why callers pass "drav_service_x6" for a program called
    // drav_service_x64.
    void add(const std::string &comm, const std::vector<std::string> &argv, int uid = 0,
             const std::string &exe = std::string())
    {
        const std::string pid = m_dir.file(std::to_string(m_next++));
        ASSERT_EQ(mkdir(pid.c_str(), 0755), 0);
        writeFile(pid + "/comm", comm + "\n");
        std::string cmdline;
        // As in the kernel's file, each argument ends with a zero byte, the last one included.
        for (const std::string &argument : argv)
            cmdline += argument + '\0';
        writeFile(pid + "/cmdline", cmdline);
        if (uid >= 0) {
            const std::string id = std::to_string(uid);
            // The Uid line holds the real, effective, saved and file system user. Only the first
            // is the given one and the others are 0, so a probe that looked at the effective user
            // would take every process here for root's.
            writeFile(pid + "/status", "Name:\t" + comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + id +
                                           "\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
        }
        if (!exe.empty()) {
            ASSERT_EQ(symlink(exe.c_str(), (pid + "/exe").c_str()), 0);
        }
    }
    // Runs probe with the table in place of /proc.
    template <typename Probe> void probe(Probe body)
    {
        ASSERT_EQ(mkdir(m_dir.file("self").c_str(), 0755), 0);  // not a process
        // Hides the real process table, so body can use nothing that needs the true /proc. A table
        // serves one probe only, as a second call would fail on creating "self" again.
        ASSERT_EQ(mount(m_dir.path().c_str(), "/proc", nullptr, MS_BIND, nullptr), 0);
        // A failed ASSERT inside body returns from body alone, so the unmount below still runs.
        body();
        // A lazy unmount succeeds even if something still holds a file open under the mount, where
        // a plain one would report it as busy.
        ASSERT_EQ(umount2("/proc", MNT_DETACH), 0);
    }

private:
    TempDir m_dir;
    int m_next = 100;
};

// Against a table of our own: other test runs on the host may run a process of
// the same name at any moment.
TEST(IsProcessRunning, MatchesTheNameFollowedByEndOrBlank)
{
    FakeProcessTable absent;
    absent.add("bash", {"-bash"});
    absent.probe([] {
        EXPECT_FALSE(CGlobal::isProcessRunning("dwodrav_service_x86"));
        EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());
    });
    FakeProcessTable present;
    // comm is cut off after "dwodrav_service", so the full name can only come from the command
    // line.
    present.add("dwodrav_service", {"/tmp/stage/dwodrav_service_x86", "30"});
    present.probe([] {
        EXPECT_TRUE(CGlobal::isProcessRunning("dwodrav_service_x86"));
        // The name need not start the file name: "drav_service_x86" is the tail of
        // "dwodrav_service_x86". What follows it counts, so "dwodrav_service_x8" does not match,
        // because a 6 comes next and neither the end nor a blank.
        EXPECT_TRUE(CGlobal::isProcessRunning("drav_service_x86"));
        EXPECT_FALSE(CGlobal::isProcessRunning("dwodrav_service_x8"));
        EXPECT_TRUE(CGlobal::isUpdateManagerServiceRunning());
    });
}

// Any user can name a process as the update manager's service; only root's
// processes count, and one whose user cannot be read does not.
TEST(IsProcessRunning, OnlyRootsProcessesCount)
{
    FakeProcessTable others;
    others.add("drav_service_x6", {"drav_service_x64", "600"}, 65534);
    others.add("drav_service_x6", {"/tmp/x/drav_service_x64"}, 1000);
    others.add("drav_service_x6", {"drav_service_x64"}, -1);
    others.probe([] {
        EXPECT_FALSE(CGlobal::isProcessRunning("drav_service_x64"));
        EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());
    });
    FakeProcessTable roots;
    // A matching process of another user stands beside root's, so the search must go on past it.
    roots.add("drav_service_x6", {"drav_service_x64", "600"}, 65534);
    roots.add("drav_service_x6", {"/tmp/stage/x64/drav_service_x64"}, 0);
    roots.probe([] { EXPECT_TRUE(CGlobal::isUpdateManagerServiceRunning()); });
}

const char kProgram[] = "/opt/zuv/bin/zuv";

struct InstanceCase
{
    const char *name;
    const char *comm;
    std::vector<std::string> argv;
    int service;
    int onDemand;
    int uid = 0;
    std::string exe = kProgram;
};

void PrintTo(const InstanceCase &c, std::ostream *os) { *os << c.name; }

class CountRunningInstances : public testing::TestWithParam<InstanceCase> {};

// This install's program, as the kernel names it: the program file itself
// (through the link the install may be, resolved) and no other.
class InstalledProgram
{
public:
    // The results of mkdir are not checked, because the directories remain from one case to the
    // next. symlink fails on a name that exists, hence the unlink first. Seen from /opt/zuv/bin,
    // the link's relative target is /opt/zuv/lib/zuv-real, the path a running process shows as its
    // exe.
    InstalledProgram()
    {
        mkdir("/opt/zuv", 0755);
        mkdir("/opt/zuv/bin", 0755);
        mkdir("/opt/zuv/lib", 0755);
        writeFile("/opt/zuv/lib/zuv-real", "#!/bin/sh\n");
        unlink(kProgram);
        EXPECT_EQ(symlink("../lib/zuv-real", kProgram), 0);
    }
    ~InstalledProgram() { unlink(kProgram); }
};

TEST_P(CountRunningInstances, ByTheProgramsNameAndItsArguments)
{
    InstalledProgram installed;
    FakeProcessTable table;
    // A bystander that must appear in neither count.
    table.add("bash", {"-bash"}, 0, "/usr/bin/bash");
    table.add(GetParam().comm, GetParam().argv, GetParam().uid, GetParam().exe);
    // Starts at -1 so that an expected 0 has to be stored by the probe.
    int service = -1;
    int onDemand = -1;
    bool listed = false;
    bool serviceRunning = false;
    // Both questions are asked within one probe, so they see the same table and their answers can
    // be compared.
    table.probe([&] {
        listed = CGlobal::countRunningInstances(service, onDemand);
        serviceRunning = CGlobal::isServiceRunning();
    });
    EXPECT_TRUE(listed);
    EXPECT_EQ(service, GetParam().service);
    EXPECT_EQ(onDemand, GetParam().onDemand);
    EXPECT_EQ(serviceRunning, GetParam().service > 0);
}

// The exe link and the user decide first: comm may be "sleep", but /tmp/zuv or the unresolved link
// path does not count. The kernel adds " (deleted)" once the file is replaced, and such a service
// still counts. Then the first argument decides: "/svc" is the service, anything else a run on
// demand, so "-log /svc" counts as 0 and 1; with no argument the process is in neither count.
INSTANTIATE_TEST_SUITE_P(
    Runs, CountRunningInstances,
    testing::Values(
        InstanceCase{"Service", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 1, 0, 0, "/opt/zuv/lib/zuv-real"},
        InstanceCase{"ServiceReplacedByAnUpgrade", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 1, 0, 0,
                     "/opt/zuv/lib/zuv-real (deleted)"},
        InstanceCase{"ServiceOfAnotherUser", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 0, 0, 65534,
                     "/opt/zuv/lib/zuv-real"},
        InstanceCase{"ServiceWhoseUserCannotBeRead", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 0, 0, -1,
                     "/opt/zuv/lib/zuv-real"},
        InstanceCase{"AnotherProgramCalledZuv", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 0, 0, 0, "/tmp/zuv"},
        InstanceCase{"ServiceThroughTheLinkNotResolved", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 0, 0, 0,
                     "/opt/zuv/bin/zuv"},
        InstanceCase{"ServiceWithoutAnExecutable", "zuv", {"/opt/zuv/bin/zuv", "/svc"}, 0, 0, 0, ""},
        InstanceCase{"ServiceUnderAnotherName", "sleep", {"zuv", "/svc"}, 1, 0, 0, "/opt/zuv/lib/zuv-real"},
        InstanceCase{"Command", "zuv", {"zuv", "-status"}, 0, 1, 0, "/opt/zuv/lib/zuv-real"},
        InstanceCase{"ArgumentsHoldTheName", "zuv",
                     {"/opt/zuv/bin/zuv", "-set", "stagingdirectory=/opt/zuv/staging"}, 0, 1, 0,
                     "/opt/zuv/lib/zuv-real"},
        InstanceCase{"ArgumentsHoldAUrl", "zuv", {"zuv", "-set", "url=https://host/path"}, 0, 1, 0,
                     "/opt/zuv/lib/zuv-real"},
        InstanceCase{"NoArguments", "zuv", {"/opt/zuv/bin/zuv"}, 0, 0, 0, "/opt/zuv/lib/zuv-real"},
        InstanceCase{"OtherProgramWithTheNameInside", "zuvtool", {"/opt/zuv/bin/zuvtool", "-status"}, 0, 0, 0,
                     "/opt/zuv/bin/zuvtool"},
        InstanceCase{"ShellRunningACommandText", "sh", {"sh", "-c", "zuv -status"}, 0, 0, 0, "/usr/bin/dash"},
        InstanceCase{"ServiceWordInAnotherPlace", "zuv", {"zuv", "-log", "/svc"}, 0, 1, 0,
                     "/opt/zuv/lib/zuv-real"}),
    [](const testing::TestParamInfo<InstanceCase> &info) { return std::string(info.param.name); });

TEST(CountRunningInstancesTable, CountsEveryRun)
{
    InstalledProgram installed;
    FakeProcessTable table;
    table.add("zuv", {"/opt/zuv/bin/zuv", "/svc"}, 0, "/opt/zuv/lib/zuv-real");
    table.add("zuv", {"zuv", "-status"}, 0, "/opt/zuv/lib/zuv-real");
    table.add("zuv", {"zuv", "-set", "stagingdirectory=/opt/zuv/staging"}, 0, "/opt/zuv/lib/zuv-real");
    // The other user's service is left out, so four entries give one service and two runs on
    // demand.
    table.add("zuv", {"zuv", "/svc"}, 65534, "/opt/zuv/lib/zuv-real");
    int service = -1;
    int onDemand = -1;
    table.probe([&] { EXPECT_TRUE(CGlobal::countRunningInstances(service, onDemand)); });
    EXPECT_EQ(service, 1);
    EXPECT_EQ(onDemand, 2);
}

TEST(StartDetachedProcess, ReportsThePidOfTheProgram)
{
    TempDir dir;
    qint64 pid = 0;
    // The pid is written under another name and then renamed, so once "pid" exists its content is
    // complete. The relative names also show that the child started in the given directory.
    ASSERT_TRUE(CGlobal::startDetachedProcess(q(dir.path()), kSh,
                                              {"-c", "echo $$ > pid.tmp && mv pid.tmp pid"}, pid));
    // The child is detached and cannot be waited for, so its file is polled for at most 200 times
    // 10 ms, about two seconds.
    for (int i = 0; i < 200 && access(dir.file("pid").c_str(), F_OK) != 0; ++i)
        usleep(10000);
    // The shell's own $$ must equal the reported pid, which would not hold if the pid were that of
    // a process in between that started it.
    EXPECT_EQ(std::to_string(pid) + "\n", readFile(dir.file("pid")));
}

TEST(SleepMilliseconds, SleepsAndReturnsZero)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(CGlobal::sleepMilliseconds(50), 0);
    // Leaves 5 ms for the rounding of the two clocks and sets no upper limit, since a busy machine
    // may wake the thread late.
    EXPECT_GE(timer.elapsed(), 45);
}

} // namespace
