// labels: unit
// The library debug log: enabling, the environment table, file layout and the
// hex dump.
#include "dwosrv/debuglog.h"
#include "support/capture.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The default file is a fixed name in /tmp.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// lstat examines the name itself, so a symbolic link counts as existing even when its target is
// missing. A failed lstat of whatever kind counts as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// "yyyy/mm/dd hh:mm:ss.zzz " at the start of a line.
bool hasStamp(const std::string &line)
{
    // A 'd' stands for one digit and the rest must match literally. The array also holds the
    // closing zero byte, hence the -1 and the i + 1 below; the stamp is 24 characters long.
    static const char kShape[] = "dddd/dd/dd dd:dd:dd.ddd ";
    if (line.size() < sizeof kShape - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
        // The cast keeps bytes above 0x7F from reaching isdigit as negative values, for which its
        // behaviour is undefined.
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != kShape[i])
            return false;
    }
    return true;
}

// Lines of the log after the banner, timestamps stripped.
std::vector<std::string> messages(const std::string &path)
{
    std::vector<std::string> out;
    // A missing file gives an empty list, so a test that expects no messages passes whether or not
    // the file was created.
    std::string text = exists(path) ? zuvtest::readFile(path) : "";
    size_t start = 0;
    // A line counts only once its '\n' is found; unterminated text at the end is dropped.
    // LongMessagesAreCut relies on that.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // Banner lines and blank lines carry no stamp and are skipped here. The 24 below is the
        // stamp's length, including its trailing blank.
        if (hasStamp(line))
            out.push_back(line.substr(24));
    }
    return out;
}

class DebugLog : public testing::Test
{
protected:
    void SetUp() override
    {
        // The variables go before the refresh, so that values inherited from the calling shell
        // cannot decide a test's result.
        unsetenv("FYXDEBUGLOG");
        unsetenv("FYXDEBUGLEVEL");
        unsetenv("ZZTDEBUGLOG");
        DebugLogRefresh();
        DebugLogReset();
    }
    void TearDown() override
    {
        DebugLogRefresh();
        DebugLogReset();
        unsetenv("FYXDEBUGLOG");
        unsetenv("FYXDEBUGLEVEL");
    }

    // Writes one message at each of seven levels. The text names its own level, so the file's
    // content shows which levels got through.
    void writeAllLevels()
    {
        for (int level : {2, 4, 6, 8, 10, 12, 15})
            DWOSRV_DEBUG(uint32_t(level), "level %d\n", level);
    }

    zuvtest::TempDir m_dir;
    // Built from m_dir, which therefore has to be declared first. This is just a path: the file
    // does not exist until something creates it.
    std::string m_log = m_dir.file("debug.log");
};

TEST_F(DebugLog, NothingWithoutEnable)
{
    // Naming a file in the environment does not enable the log. Without DebugLogEnable, neither
    // the macro nor a direct print creates the file.
    setenv("FYXDEBUGLOG", m_log.c_str(), 1);
    DebugLogRefresh();
    writeAllLevels();
    DebugLogPrint("direct\n");
    EXPECT_FALSE(DebugLogIsEnabled(DEBUGLOG_ERROR));
    EXPECT_FALSE(exists(m_log));
}

struct LevelRow
{
    const char *value; // null: unset
    int highest;       // highest level written
};

// Replaces the null of the unset row, since a null char pointer must not be streamed.
void PrintTo(const LevelRow &r, std::ostream *os)
{
    *os << (r.value ? r.value : "(unset)");
}

class DebugLogLevel : public DebugLog, public testing::WithParamInterface<LevelRow> {};

TEST_P(DebugLogLevel, EnvironmentLimitsLevels)
{
    // Set before DebugLogEnable, with no refresh afterwards. The null row leaves the variable as
    // SetUp left it, unset.
    if (GetParam().value)
        setenv("FYXDEBUGLEVEL", GetParam().value, 1);
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    writeAllLevels();
    std::vector<std::string> expected;
    // The same levels as in writeAllLevels; the two lists have to change together.
    for (int level : {2, 4, 6, 8, 10, 12, 15}) {
        if (level <= GetParam().highest)
            expected.push_back("level " + std::to_string(level));
    }
    EXPECT_EQ(messages(m_log), expected);
}

// Letters work in either case: "w" gives 4, "I" gives 8. A number is the limit itself, as with
// "12", but "99" ends up at 3, which lets just "level 2" through. "0" silences everything, while
// an unknown word such as "verbose" acts like an unset variable.
INSTANTIATE_TEST_SUITE_P(Table, DebugLogLevel,
                         testing::Values(LevelRow{nullptr, 15}, LevelRow{"w", 4}, LevelRow{"E", 2},
                                         LevelRow{"t", 6}, LevelRow{"I", 8}, LevelRow{"s", 10},
                                         LevelRow{"12", 12}, LevelRow{"99", 3},
                                         LevelRow{"0", 0}, LevelRow{"verbose", 15}));

class DebugLogNullPath : public DebugLog, public testing::WithParamInterface<const char *> {};

TEST_P(DebugLogNullPath, SwitchesTheLogOff)
{
    // The variable outranks the path passed in code: these names switch the log off although m_log
    // is a usable file. Their case does not matter.
    setenv("FYXDEBUGLOG", GetParam(), 1);
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    writeAllLevels();
    EXPECT_FALSE(DebugLogIsEnabled(DEBUGLOG_ERROR));
    EXPECT_FALSE(exists(m_log));
}

INSTANTIATE_TEST_SUITE_P(Names, DebugLogNullPath,
                         testing::Values("NULL", "none", "Nul", "/DEV/NULL"));

TEST_F(DebugLog, EnvironmentMovesTheFile)
{
    const std::string moved = m_dir.file("moved.log");
    setenv("FYXDEBUGLOG", moved.c_str(), 1);
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    DWOSRV_DEBUG(DEBUGLOG_INFO, "op: here\n");
    // The path given in code is not even created when the variable names another one.
    EXPECT_FALSE(exists(m_log));
    EXPECT_EQ(messages(moved), std::vector<std::string>{"op: here"});
}

TEST_F(DebugLog, BannerAndPrivateFile)
{
    // The third argument is the banner's title; the tests that pass null there don't look at the
    // banner.
    DebugLogEnable(nullptr, m_log.c_str(), "Host Library");
    DebugLogPrint("first: %s\n", "one");
    DebugLogReset();
    const std::string text = zuvtest::readFile(m_log);
    const std::string dashes(79, '-');
    const std::string head = dashes + "\n\n\t\tHost Library\n\n\t\t";
    // Fatal on mismatch, because the fixed offsets below are meaningful only behind a complete
    // head.
    ASSERT_EQ(text.substr(0, head.size()), head);
    // ctime form: "Mon Dec 21 20:20:17 2026\n"
    const size_t when = head.size();
    // The time itself varies, so just its fixed columns are checked. In the sample above, index 3
    // is the blank after "Mon", 13 the first colon and 24 the line end, which makes 25 characters
    // to skip.
    EXPECT_EQ(text[when + 3], ' ');
    EXPECT_EQ(text[when + 13], ':');
    EXPECT_EQ(text[when + 24], '\n');
    const std::string rest = text.substr(when + 25);
    const std::string tail = "\n" + dashes + "\n\n";
    ASSERT_EQ(rest.substr(0, tail.size()), tail);
    const std::string entry = rest.substr(tail.size());
    EXPECT_TRUE(hasStamp(entry)) << entry;
    EXPECT_EQ(entry.substr(24), "first: one\n\n"); // the reset adds one newline
    struct stat st {};
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, RefusesToFollowALinkAndReportsOnce)
{
    const std::string target = m_dir.file("target");
    zuvtest::writeFile(target, "");
    // The target is an ordinary file of the same user, so the link is the sole ground for refusal.
    ASSERT_EQ(symlink(target.c_str(), m_log.c_str()), 0);
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    // Descriptor 2 is stderr. Capturing starts after DebugLogEnable, so the expected line has to
    // come from the prints.
    zuvtest::OutputCapture err(2);
    DebugLogPrint("a\n");
    DebugLogPrint("b\n");
    // An exact comparison: two failed prints yield one error line, not two.
    EXPECT_EQ(err.finish(), "Failed to open log file: " + m_log + "\n");
    EXPECT_EQ(zuvtest::readFile(target), "");
}

// Someone else's file at the fixed name in /tmp: refused with one line, and
// not a byte of ours goes into it.
enum class Planted { OtherUser, SecondLink, Fifo };
void PrintTo(Planted p, std::ostream *os)
{
    *os << (p == Planted::OtherUser ? "OtherUser" : p == Planted::SecondLink ? "SecondLink" : "Fifo");
}

class DebugLogPlanted : public DebugLog, public testing::WithParamInterface<Planted> {};

TEST_P(DebugLogPlanted, IsRefusedOnceAndLeftAlone)
{
    // The name used when neither the code nor the environment gives a path.
    const std::string shared = "/tmp/server.debug.log";
    // Removes a leftover first, as link and mkfifo fail when the name already exists.
    unlink(shared.c_str());
    const std::string other = m_dir.file("other");
    switch (GetParam()) {
    case Planted::OtherUser:
        zuvtest::writeFile(shared, "");
        ASSERT_EQ(chown(shared.c_str(), 1234, 1234), 0);
        // Writable for everybody, so opening it would succeed and the refusal must come from the
        // foreign owner. An explicit chmod is not narrowed by the umask.
        ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
        break;
    case Planted::SecondLink:
        zuvtest::writeFile(other, "");
        // Owner and type are right here; what gives the file away is its link count of 2.
        ASSERT_EQ(link(other.c_str(), shared.c_str()), 0);
        break;
    case Planted::Fifo:
        // A plain open of a fifo for writing blocks until a reader appears, so this case would
        // also expose a log that hangs.
        ASSERT_EQ(mkfifo(shared.c_str(), 0666), 0);
        break;
    }
    struct stat before {};
    ASSERT_EQ(lstat(shared.c_str(), &before), 0);
    DebugLogEnable(nullptr, nullptr, nullptr);
    zuvtest::OutputCapture err(2);
    DebugLogPrint("secret-free but still ours\n");
    DebugLogPrint("second\n");
    EXPECT_EQ(err.finish(), "Failed to open log file: " + shared + "\n");
    struct stat after {};
    ASSERT_EQ(lstat(shared.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 0);
    // st_mode holds the file type as well as the permissions, so both a replaced file and a
    // tightened mode would show up.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    // Frees the fixed name for later tests that let the library create its own file there.
    unlink(shared.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebugLogPlanted,
                         testing::Values(Planted::OtherUser, Planted::SecondLink, Planted::Fifo),
                         [](const testing::TestParamInfo<Planted> &info) {
                             // Names the test instances after the enumerators instead of numbering
                             // them.
                             return std::string(info.param == Planted::OtherUser    ? "OtherUser"
                                                : info.param == Planted::SecondLink ? "SecondLink"
                                                                                    : "Fifo");
                         });

TEST_F(DebugLog, OwnLooseFileBecomesPrivate)
{
    zuvtest::writeFile(m_log, "");
    // The counterpart to the planted files: a loose mode on the user's own file is corrected to
    // 0600, not refused.
    ASSERT_EQ(chmod(m_log.c_str(), 0666), 0);
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    DebugLogPrint("kept\n");
    EXPECT_EQ(messages(m_log), std::vector<std::string>{"kept"});
    struct stat st {};
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DebugLog, NoPrefixTagInOwnFile)
{
    DebugLogEnable("ZZT", m_log.c_str(), nullptr);
    DebugLogPrint("own file\n");
    EXPECT_EQ(messages(m_log), std::vector<std::string>{"own file"});
}

TEST_F(DebugLog, PrefixTagInTheSharedDefaultFile)
{
    // With a null path the log goes to the shared default file, and the prefix is put before each
    // message as "<ZZT> ". A file named by the caller gets no such tag.
    DebugLogEnable("ZZT", nullptr, nullptr);
    DebugLogPrint("tagged\n");
    DebugLogReset();
    EXPECT_EQ(messages("/tmp/server.debug.log"), std::vector<std::string>{"<ZZT> tagged"});
    unlink("/tmp/server.debug.log");
}

TEST_F(DebugLog, SetLevelByCategory)
{
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    // The bits above the level select a category, and the former level is returned, here the
    // default 15. Category 0x0300 then stops at 4 while messages without a category keep 15.
    EXPECT_EQ(DebugLogSetLevel(0x0300, 4), 15);
    EXPECT_FALSE(DebugLogIsEnabled(0x0300 | DEBUGLOG_INFO));
    EXPECT_TRUE(DebugLogIsEnabled(0x0300 | DEBUGLOG_WARNING));
    EXPECT_TRUE(DebugLogIsEnabled(DEBUGLOG_INFO));
    // With -1 the result is 0, not a former level. The new limit is the low four bits of 0x12,
    // that is 2, so errors pass and warnings do not.
    EXPECT_EQ(DebugLogSetLevel(-1, 0x12), 0);
    EXPECT_TRUE(DebugLogIsEnabled(DEBUGLOG_ERROR));
    EXPECT_FALSE(DebugLogIsEnabled(DEBUGLOG_WARNING));
}

TEST_F(DebugLog, LongMessagesAreCut)
{
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    const std::string huge(5000, 'x');
    DebugLogPrint("%s\n", huge.c_str());
    const auto lines = messages(m_log);
    EXPECT_TRUE(lines.empty()); // the cut line lost its line end
    // Together the two searches fix the cut exactly: a run of 1023 characters is present, one of
    // 1024 is not.
    EXPECT_NE(zuvtest::readFile(m_log).find(std::string(1023, 'x')), std::string::npos);
    EXPECT_EQ(zuvtest::readFile(m_log).find(std::string(1024, 'x')), std::string::npos);
}

TEST(HexDump, LayoutOfAFullAndAPartialLine)
{
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<unsigned char>(0x41 + i);
    // Two unprintable values, one in each output line; the text column must show both as dots.
    bytes[3] = 0x00;
    bytes[17] = 0xFF;
    dwosrv::StringList lines;
    dwosrv::FormatHexDump(bytes, 20, 0, nullptr, lines);
    ASSERT_EQ(lines.Count(), 2u);
    EXPECT_STREQ(lines[0].CStr(),
                 "0000:  41 42 43 00 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP");
    // Each of the 12 missing bytes takes three blanks in the hex part and one in the text part, so
    // this line is 72 characters wide like the full one.
    EXPECT_EQ(std::string(lines[1].CStr()),
              "0010:  51 FF 53 54" + std::string(12 * 3, ' ') + "  Q.ST" + std::string(12, ' '));

    dwosrv::StringList offset;
    // A format of the caller's own replaces the "0000: " prefix and receives the starting offset.
    // It makes the first ten characters here; a blank and "41" complete the thirteen compared.
    dwosrv::FormatHexDump(bytes, 1, 0x1000, "%08llx| ", offset);
    ASSERT_EQ(offset.Count(), 1u);
    EXPECT_EQ(std::string(offset[0].CStr()).substr(0, 13), "00001000|  41");
}

TEST_F(DebugLog, HexDumpGoesToTheLog)
{
    DebugLogEnable(nullptr, m_log.c_str(), nullptr);
    // 18 characters without the closing zero: 16 fill the first line, and "XY" (58 59) starts the
    // second at offset 0x10. Both lines carry a stamp, or messages() would not return them.
    DebugLogHexDump("0123456789abcdefXY", 18);
    const auto lines = messages(m_log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 8), "0000:  3");
    EXPECT_EQ(lines[1].substr(0, 12), "0010:  58 59");
}

} // namespace
