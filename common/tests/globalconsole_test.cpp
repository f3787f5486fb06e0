// labels: unit
// Console output, and line and password input typed through a real pty.
#include "global.h"
#include "support/capture.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The two halves arrive by separate channels, the result through a pipe and the screen through the
// pty master, so echoed text cannot mix with the returned value.
struct PtyRun
{
    std::string result;  // what the reader returned, as UTF-8
    std::string screen;  // everything the reader wrote to the terminal
};

// Appends to seen until wanted occurs in it, searching the whole text each time, so a prompt split
// over two reads is still found. It also returns after ten seconds of silence, at end of file or
// on a read error, so the caller has to check the text itself.
std::string readUntil(int fd, const std::string &wanted, std::string &seen)
{
    char buffer[256];
    while (seen.find(wanted) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

// Runs reader in a child whose terminal is a fresh pty, types the keys once the
// prompt shows, and collects the screen and the returned text.
PtyRun typeInto(const std::function<QString()> &reader, const std::string &prompt,
                const std::string &keys)
{
    int resultPipe[2];
    EXPECT_EQ(pipe(resultPipe), 0);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        close(resultPipe[0]);
        const QByteArray text = reader().toUtf8();
        if (write(resultPipe[1], text.constData(), static_cast<size_t>(text.size())) < 0)
            _exit(2);
        _exit(0);
    }
    // The parent's copy of the write end has to go, or the loop that reads the result would never
    // see end of file.
    close(resultPipe[1]);
    PtyRun run;
    // A new pty echoes by default, so keys sent before the reader is ready could reach the screen
    // ahead of the prompt.
    readUntil(master, prompt, run.screen);
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    char buffer[256];
    ssize_t n;
    while ((n = read(resultPipe[0], buffer, sizeof buffer)) > 0)
        run.result.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    // The rest of the screen; the pty reports EIO once the child has gone.
    readUntil(master, std::string(1, '\0'), run.screen);
    close(master);
    close(resultPipe[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return run;
}

// The terminal turns a written line feed into carriage return and line feed, so "Name:\n" arrives
// as "Name:\r\n".
std::string withoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(ReadConsoleLine, EraseWithoutEchoShowsOnlyTheLineFeeds)
{
    // The literal is split after \x7f because c is a hex digit and would be read as part of the
    // escape.
    const PtyRun run = typeInto([] { return CGlobal::readConsoleLine("Name:", false); }, "Name:",
                                "ab\x7f" "c\n");
    EXPECT_EQ(run.result, "ac");
    EXPECT_EQ(withoutCarriageReturns(run.screen), "Name:\n\n");
}

TEST(ReadConsoleLine, EraseWithEchoRubsOutTheCharacter)
{
    // The second erase goes out as "\b \b": back over the b, blank it, back again.
    const PtyRun run = typeInto([] { return CGlobal::readConsoleLine("Name:", true); }, "Name:",
                                "\x7f" "ab\x7f" "c\n");
    EXPECT_EQ(run.result, "ac");
    // The erase on the empty line writes nothing.
    EXPECT_EQ(withoutCarriageReturns(run.screen), "Name:\nab\b \bc\n");
}

TEST(ReadConsoleLine, KeepsUtf8AndErasesWholeCharacters)
{
    // The last character is the two bytes c3 a9, and one erase has to take both; taking one would
    // leave a broken c3 behind.
    const PtyRun run = typeInto([] { return CGlobal::readConsoleLine("Name:", false); }, "Name:",
                                "caf\xc3\xa9\xc3\xa9\x7f\n");
    EXPECT_EQ(run.result, "caf\xc3\xa9");
}

TEST(ReadPassword, DefaultPromptNoEchoAndTrimmed)
{
    const PtyRun run = typeInto([] { return CGlobal::readPassword(); }, "Password: ",
                                "  s3cr\x7f" "et  \n");
    EXPECT_EQ(run.result, "s3cet");
    EXPECT_EQ(withoutCarriageReturns(run.screen), "Password: \n\n");
}

TEST(ReadConsoleLine, ClosedInputReturnsWhatWasCollected)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "partial", 7), 7);
    close(input[1]);
    // The tests share one process, so descriptor 0 is put back before the assertions.
    const int savedStdin = dup(STDIN_FILENO);
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    // End of file sticks to the stdin stream, not to the descriptor, so it is cleared both before
    // and after the swap.
    clearerr(stdin);
    zuvtest::OutputCapture capture(STDOUT_FILENO);
    const QString line = CGlobal::readConsoleLine("Prompt", false);
    const std::string shown = capture.finish();
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    clearerr(stdin);
    EXPECT_EQ(line, "partial");
    EXPECT_EQ(shown, "Prompt\n\n");
}

namespace {

// The two lines readConsoleLine gives, joined by "|", for input written to a
// pipe on descriptor 0.
QString consoleLineFromPipe(const std::string &input)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Writes while the reader reads: the input may exceed the pipe's buffer.
    std::thread writer([&] {
        // A write to a pipe may take just part of the data, so done carries the offset into the
        // next call.
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fds[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    const int savedStdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    clearerr(stdin);
    zuvtest::OutputCapture capture(STDOUT_FILENO);
    const QString line = CGlobal::readConsoleLine("Prompt", false);
    // The second call shows where the first one stopped: bytes left over from the first line would
    // come back here.
    const QString next = CGlobal::readConsoleLine("Prompt", false);
    capture.finish();
    writer.join();
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    clearerr(stdin);
    return line + QLatin1Char('|') + next;
}

} // namespace

TEST(ReadConsoleLine, OverlongLineKeepsItsBoundAndDropsTheRest)
{
    // The 200000 dropped bytes have to be consumed up to their line feed, or "next" would not come
    // back alone.
    const std::string kept(CGlobal::kMaxConsoleLineBytes, 'a');
    const QString lines = consoleLineFromPipe(kept + std::string(200000, 'b') + "\nnext\n");
    EXPECT_EQ(lines, QString::fromStdString(kept) + "|next");
}

TEST(ReadConsoleLine, LineAtTheBoundIsWhole)
{
    // With the z the line is exactly as long as the bound, so nothing is cut.
    const std::string line(CGlobal::kMaxConsoleLineBytes - 1, 'a');
    EXPECT_EQ(consoleLineFromPipe(line + "z\nnext\n"), QString::fromStdString(line) + "z|next");
}

TEST(PrintToConsole, NewlineFlagAndUtf8)
{
    zuvtest::OutputCapture capture(STDOUT_FILENO);
    CGlobal::printToConsole("no newline", false);
    CGlobal::printToConsole(QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"), true);
    EXPECT_EQ(capture.finish(), "no newlinecaf\xc3\xa9 \xe2\x82\xac\n");
}

TEST(PrintToConsole, ControlCharactersShowAsCodesLineBreaksStay)
{
    zuvtest::OutputCapture capture(STDOUT_FILENO);
    // The bytes c2 9b are the single control character U+009B, so they show as one code, \x9B.
    CGlobal::printToConsole(QString::fromUtf8("first\nsecond\t\x1b[2J\a\rend\xc2\x9b"), true);
    EXPECT_EQ(capture.finish(), "first\nsecond\t\\x1B[2J\\x07\\x0Dend\\x9B\n");
}

} // namespace
