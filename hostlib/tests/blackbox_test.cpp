// labels: sim
// The blackbox client against the simulated processor's blackbox service:
// argument checks before anything is sent, request layouts as the processor
// logs them, the library's own sequence numbers, the retry after a channel
// reset, the file area, and a library without the channel module; on a
// secured channel, with and without the session token at the end of
// protected answers (the blackbox service itself travels unprotected).
#include "dwosrv/blackbox.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarclock.h"
#include "dwosrv/kvarsecurity.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tokenform.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Drives the blackbox client calls against a simulator and judges them by their return values and,
// for many, by the line the simulator wrote to its blackbox log. A shared fixture starts the
// simulator, then the Kvar channel module, then the library, and takes them down in reverse order,
// with a fast clock installed throughout. Derived fixtures choose a secured or unsecured channel
// and run each test body once per token form. A table covers the argument checks, and separate
// tests cover registration, sequence numbers, write faults, files and directories. The last test
// uses no fixture because it must start the library before the channel module.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

// Runs the library's time twenty times faster than real time. Sleeping and reading the clock must
// keep the same factor, or a timeout would expire too early or too late against the waits made
// inside it.
class FastClock : public dwosrv::KvarClock
{
public:
    // One requested millisecond becomes 50 real microseconds, so SleepMs(1000) returns after about
    // 50 ms.
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::microseconds(ms * 50)); }
    int64_t NowSeconds() override
    {
        const auto real = std::chrono::steady_clock::now() - m_start;
        // The multiplication comes before the division so that short spans are not lost to
        // rounding: 50 real milliseconds give 50 * 20 / 1000 = 1 second, the same second that
        // SleepMs(1000) takes.
        return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * 20 / 1000;
    }

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Writes the high half of each byte first and in lower case, because the results are compared as
// text with what the simulator prints: 0xEE becomes "ee" and 0 becomes "00".
std::string hexOf(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Holds the simulator and the clock for one test and offers helpers to register a feeder and read
// the log. It calls start() nowhere itself; each derived class does so from SetUp with its own
// token form and security choice.
class BlackboxService : public testing::Test
{
protected:
    // The ASSERT macros leave only this function when they fail, so a derived SetUp must do
    // nothing after start() that relies on its success.
    void start(zuvtest::TokenForm form, bool secured = true)
    {
        // The clock goes in before the channel module and the library start, so that none of their
        // waits runs on the normal one.
        dwosrv::SetKvarClock(&m_clock);
        // A second node for the status query that sets up the secured channel.
        ASSERT_EQ(m_sim.start({"--nodes", secured ? "2" : "1"}), "") << QmxSim::output();
        zuvtest::useTokenForm(m_sim, form);
        ASSERT_EQ(KvarInitialize(nullptr), 0);
        if (!secured)
            KvarDisableSecurity();
        // The result 1 means that the library has its channel. The last test shows the other
        // outcome, 0, when KvarInitialize has not run.
        ASSERT_EQ(InitBlackboxLibrary(), 1);
    }
    void TearDown() override
    {
        // The order is the reverse of start(): the library gives up its channel while the module
        // still exists, and the simulator stops after both. The clock is reset last because
        // m_clock is a member of the fixture and is destroyed with it; a pointer left behind would
        // dangle in the next test.
        TerminateBlackboxLibrary();
        KvarTerminate();
        m_sim.stop();
        dwosrv::SetKvarClock(nullptr);
    }

    // Allocates the class first because registration needs a class number the processor knows.
    // Failures are recorded with EXPECT and the test goes on, so a failed registration can hand
    // the caller a handle of 0.
    int feeder(const char *name = "TEST", int recordSize = BLACKBOX_MAX_DATA)
    {
        const int classNumber = AllocateBlackboxClass("TESTCLASS");
        EXPECT_GT(classNumber, 0);
        int handle = 0;
        EXPECT_EQ(RegisterBlackboxFeeder(name, classNumber, 0x2000000, recordSize, &handle), 0);
        EXPECT_NE(handle, 0);
        return handle;
    }

    // Asks the simulator for the log afresh on each call, so a test sees new lines only by calling
    // again. A last piece without a newline is dropped, and empty output gives an empty list.
    std::vector<std::string> bbLog() const
    {
        std::vector<std::string> lines;
        std::string text = m_sim.ctlOut({"blackbox", "log"});
        size_t start = 0;
        // The condition both finds the next newline and stores it in end; the step then moves
        // start past it. For "a\nb\n" this yields "a" and "b".
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    std::string lastLine() const
    {
        const auto lines = bbLog();
        // An empty log gives an empty string, so that a find() on the result fails the expectation
        // instead of calling back() on an empty vector.
        return lines.empty() ? std::string() : lines.back();
    }

    FastClock m_clock;
    QmxSim m_sim;
};

// Leaves the secured argument at its default of true, so these tests run with the two-node
// simulator and the secured channel.
class Blackbox : public BlackboxService, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    void SetUp() override { start(GetParam()); }
};

// The blackbox requests alone, so that a device fault meets them and not the
// secured channel's set-up.
class BlackboxUnsecured : public BlackboxService, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    // Passing false starts one node and disables security before the library starts.
    void SetUp() override { start(GetParam(), false); }
};

// One call of the table: what it does, and whether it must reach the processor.
struct Call
{
    const char *name;
    std::function<int(int handle)> run;
    bool sent;
    // Part of the expected log line, looked at only when sent is true; the refused rows leave it
    // empty.
    std::string expectInLog;
};

// Lets a failing case show its name, since a std::function has no readable printed form.
void PrintTo(const Call &call, std::ostream *out) { *out << call.name; }

// Pairs each table row with each token form: param() gives the row and form() the token form.
class BlackboxArguments : public BlackboxService, public zuvtest::InBothForms<Call>
{
protected:
    void SetUp() override { start(form()); }
};

std::string repeat(const std::string &piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The vector returned here is a temporary. Its data() pointer stays valid in the table rows
// because the library call ends within the same full expression.
std::vector<uint8_t> descriptors(int size) { return std::vector<uint8_t>(size_t(size), 0x84); }

// Compares the number of log lines before and after one call. A refused row must return -1 and add
// none; a sent row must return 0 and add exactly one with the expected text.
TEST_P(BlackboxArguments, RefusedBeforeSendingOrSent)
{
    const int handle = feeder();
    // Counted after feeder(), so that the lines of its own requests do not pass for the call under
    // test.
    const size_t before = bbLog().size();
    const int result = param().run(handle);
    const auto after = bbLog();
    if (!param().sent) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(after.size(), before) << "a refused call sends nothing";
        return;
    }
    EXPECT_EQ(result, 0);
    // Fatal on purpose: after.back() below needs at least one line.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_NE(after.back().find(param().expectInLog), std::string::npos) << after.back();
}

// Many rows sit on both sides of a limit: data of 976 bytes passes and 977 fails, code 255 passes
// and 256 fails, a filter of 245 entries passes and 246 fails. Describe sizes 95 and 1056 fail
// while 960 passes; 1056 is 11 * 96, so being a multiple of 96 is not enough. Flag bit 27 is
// refused from a caller because the library sets it for arrays: the ArrayFeeder row passes 1 and
// logs 0x08000001. Text3 logs size 4 because the terminating zero travels too.
INSTANTIATE_TEST_SUITE_P(
    Table, BlackboxArguments,
    testing::Combine(testing::Values(
        Call{"Describe95", [](int h) { return DescribeBlackboxCode(h, 95, descriptors(95).data()); }, false, ""},
        Call{"Describe0", [](int h) { return DescribeBlackboxCode(h, 0, descriptors(96).data()); }, false, ""},
        Call{"Describe1056", [](int h) { return DescribeBlackboxCode(h, 1056, descriptors(1056).data()); }, false,
             ""},
        Call{"Describe960", [](int h) { return DescribeBlackboxCode(h, 960, descriptors(960).data()); }, true,
             "describe code size=960 " + repeat("84", 960) + " -> 0"},
        Call{"DescribeNoList", [](int h) { return DescribeBlackboxField(h, 96, nullptr); }, false, ""},
        Call{"DescribeNoHandle", [](int) { return DescribeBlackboxCode(0, 96, descriptors(96).data()); }, false,
             ""},
        Call{"Data977", [](int h) { return LogBlackboxData(h, std::vector<uint8_t>(977, 1).data(), 977); }, false,
             ""},
        Call{"Data976",
             [](int h) {
                 // The last byte differs from the rest, so a request cut short or padded at the
                 // end would not match: the log must show 975 times "11" and then "ee".
                 std::vector<uint8_t> data(976, 0x11);
                 data.back() = 0xEE;
                 return LogBlackboxData(h, data.data(), 976);
             },
             true, "size=976 " + std::string(975 * 2, '1') + "ee -> 0"},
        Call{"DataNoPointer", [](int h) { return LogBlackboxData(h, nullptr, 4); }, false, ""},
        Call{"DataNegativeInstance",
             [](int h) { return LogBlackboxDataInstance(h, -1, "x", 1); }, false, ""},
        Call{"DataInstanceField",
             [](int h) { return LogBlackboxDataInstanceField(h, 3, 2, "xy", 2); }, true,
             "data fn=8 code=0 instance=3 field=2 size=2 7879"},
        Call{"Text3", [](int h) { return LogBlackboxText(h, "abc"); }, true, "fn=6 code=0 instance=0 field=0 size=4 61626300"},
        Call{"Class0", [](int) { int out = 0; return RegisterBlackboxFeeder("F", 0, 0, 10, &out); }, false, ""},
        Call{"Class256", [](int) { int out = 0; return RegisterBlackboxFeeder("F", 256, 0, 10, &out); }, false, ""},
        Call{"Bit27", [](int) { int out = 0; return RegisterBlackboxFeeder("F", 16, 1u << 27, 10, &out); }, false,
             ""},
        Call{"NoOutput", [](int) { return RegisterBlackboxFeeder("F", 16, 0, 10, nullptr); }, false, ""},
        Call{"SizeZero", [](int) { int out = 0; return RegisterBlackboxFeeder("F", 16, 0, 0, &out); }, false, ""},
        Call{"ArrayCountZero",
             [](int) { int out = 0; return RegisterBlackboxArrayFeeder("F", 16, 0, 10, 0, &out); }, false, ""},
        Call{"ArrayFeeder",
             [](int) { int out = 0; return RegisterBlackboxArrayFeeder("ARR", 16, 1, 10, 4, &out); }, true,
             "register ARR class=16 flags=0x08000001 size=10 count=4"},
        Call{"Code256", [](int h) { return SetBlackboxFeederCode(h, 256); }, false, ""},
        Call{"Code255", [](int h) { return SetBlackboxFeederCode(h, 255); }, true, "code 255"},
        Call{"UnregisterZero", [](int) { return UnregisterBlackboxFeeder(0); }, false, ""},
        Call{"Filter246", [](int h) { return SetBlackboxFilter(h, 1, 246, std::vector<uint32_t>(246).data()); },
             false, ""},
        Call{"Filter245", [](int h) { return SetBlackboxFilter(h, 1, 245, std::vector<uint32_t>(245).data()); },
             true, "filter type=1 count=245"},
        Call{"FileNameTooLong", [](int) { return OpenBlackboxFile(std::string(32, 'f').c_str(), "w"); }, false,
             ""},
        Call{"SeekOrigin3", [](int) { return int(SeekBlackboxFile(1, 0, 3)); }, false, ""}),
                     zuvtest::tokenForms()),
    zuvtest::bothFormsName<Call>([](const Call &call) { return call.name; }));

// Follows one handle from registration to removal. Results above zero come from the processor and
// differ from the library's own -1 for a refused argument.
TEST_P(Blackbox, RegistrationRoundTripAndInvalidHandle)
{
    const int classNumber = AllocateBlackboxClass("ZUV");
    EXPECT_GE(classNumber, 1);
    EXPECT_EQ(AllocateBlackboxClass("ZUV"), classNumber) << "a known class keeps its number";
    int handle = 0;
    ASSERT_EQ(RegisterBlackboxFeeder("ZUV", classNumber, 0x2000000, 976, &handle), 0);
    char hexHandle[16];
    // The simulator prints handles as eight upper-case hex digits, so the number is put in that
    // form before searching the log.
    std::snprintf(hexHandle, sizeof hexHandle, "%08X", unsigned(handle));
    EXPECT_NE(lastLine().find("register ZUV class=" + std::to_string(classNumber) +
                              " flags=0x02000000 size=976 count=0 handle=" + hexHandle),
              std::string::npos)
        << lastLine();
    EXPECT_EQ(SetBlackboxFeederCode(handle, 4), 0);
    EXPECT_NE(lastLine().find(std::string(hexHandle) + " code 4 -> 0"), std::string::npos);
    EXPECT_EQ(UnregisterBlackboxFeeder(handle), 0);
    EXPECT_EQ(LogBlackboxText(handle, "gone"), 5) << "the processor's result code passes through";
    // Class 200 lies within the range the library accepts, so the request goes out and it is the
    // processor that answers 2.
    EXPECT_EQ(RegisterBlackboxFeeder("ZUV", 200, 0, 976, &handle), 2) << "class never allocated";
}

// Only the steps between numbers are checked, since setting up the feeder has already used some of
// them.
TEST_P(Blackbox, OwnSequenceNumbersOneAfterAnother)
{
    const int handle = feeder();
    ASSERT_EQ(m_sim.ctl({"blackbox", "log", "clear"}), true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LogBlackboxText(handle, "x"), 0);
    const auto lines = bbLog();
    ASSERT_EQ(lines.size(), 3u);
    // Skips the four characters of "seq="; stoi stops at the first character that is not a digit,
    // so "seq=12 ..." gives 12.
    const int first = std::stoi(lines[0].substr(4));
    EXPECT_EQ(lines[1].substr(0, lines[1].find(' ')), "seq=" + std::to_string(first + 1));
    EXPECT_EQ(lines[2].substr(0, lines[2].find(' ')), "seq=" + std::to_string(first + 2));
}

TEST_P(BlackboxUnsecured, RetriesOnceAfterAReset)
{
    const int handle = feeder();
    // Clears the simulator's general log, which is separate from the blackbox log, so that the
    // opens made during set-up do not satisfy the "open 0" check below.
    m_sim.ctlOut({"log", "clear"});
    ASSERT_TRUE(m_sim.ctl({"eio", "0", "write", "1"}));
    EXPECT_EQ(LogBlackboxText(handle, "after reset"), 0);
    EXPECT_EQ(m_sim.logLines("write 0 EIO").size(), 1u);
    EXPECT_GE(m_sim.logLines("open 0").size(), 1u) << "the channel was prepared afresh";
    // The text has 11 characters, and the terminating zero makes 12.
    EXPECT_NE(lastLine().find("size=12 " + hexOf({'a', 'f', 't', 'e', 'r', ' ', 'r', 'e', 's', 'e', 't', 0})),
              std::string::npos)
        << "sent once, whole";

    // Failing again after the reset ends the call with -1, no third try.
    ASSERT_TRUE(m_sim.ctl({"eio", "0", "write", "2"}));
    // Without this the failed write from the first half would still be in the log and the count
    // below would be 3 instead of 2.
    m_sim.ctlOut({"log", "clear"});
    EXPECT_EQ(LogBlackboxText(handle, "lost"), -1);
    EXPECT_EQ(m_sim.logLines("write 0 EIO").size(), 2u);
    // Both ordered faults are used up by the call before, one by its first try and one by its
    // retry.
    EXPECT_EQ(LogBlackboxText(handle, "back"), 0) << "the next call resets and succeeds";
}

// Callers must loop over larger transfers, because a read or write returns the number of bytes it
// really moved. The 600 bytes here need two requests each way, 512 and then 88.
TEST_P(Blackbox, FileAreaInBlocksOf512)
{
    const int file = OpenBlackboxFile("notes.bin", "w+");
    ASSERT_GT(file, 0);
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    EXPECT_EQ(WriteBlackboxFile(file, data.data(), 600), 512) << "one request carries at most 512 bytes";
    EXPECT_EQ(WriteBlackboxFile(file, data.data() + 512, 88), 88);
    EXPECT_EQ(GetBlackboxFileSize("notes.bin"), 600);
    EXPECT_EQ(SeekBlackboxFile(file, 0, 0), 0);
    std::vector<uint8_t> back(700, 0xAA);
    // Asks for 700 but gets one block of 512. The next call asks for 100 and gets the 88 left in
    // the file.
    EXPECT_EQ(ReadBlackboxFile(file, back.data(), 700), 512);
    EXPECT_EQ(ReadBlackboxFile(file, back.data() + 512, 100), 88);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 600), data);
    EXPECT_EQ(back[600], 0xAA) << "nothing copied past what came back";
    EXPECT_EQ(ReadBlackboxFile(file, back.data(), 10), 0) << "end of file";
    // Origin 2 counts from the end: 600 - 100 = 500. One byte past the end is refused with -1.
    EXPECT_EQ(SeekBlackboxFile(file, -100, 2), 500);
    EXPECT_EQ(SeekBlackboxFile(file, 1, 2), -1);
    EXPECT_EQ(CloseBlackboxFile(file), 0);
    EXPECT_EQ(m_sim.ctlOut({"blackbox", "get", "/notes.bin"}), hexOf(data) + "\n");

    EXPECT_EQ(OpenBlackboxFile("missing", "r"), -1);
    EXPECT_EQ(GetBlackboxFileSize("missing"), -1);

    // A store with room for 100 more bytes takes 100 of 512.
    ASSERT_TRUE(m_sim.ctl({"blackbox", "capacity", "700"}));
    // notes.bin still holds its 600 bytes, so a capacity of 700 leaves room for 100. A short write
    // is reported by its count and not as an error.
    const int more = OpenBlackboxFile("more", "a");
    EXPECT_EQ(WriteBlackboxFile(more, data.data(), 512), 100);
    EXPECT_EQ(CloseBlackboxFile(more), 0);
    EXPECT_EQ(DeleteBlackboxFile("more"), 0);
    // Deleting a name that is gone gives 2, unlike the -1 that opening a missing file gives above.
    EXPECT_EQ(DeleteBlackboxFile("more"), 2);
}

// Entries are put in place through the simulator's control commands, so the test does not depend
// on the client's own file calls. The contents are given in hex: "616263" is three bytes and "00"
// is one.
TEST_P(Blackbox, DirectoryEntriesAndCurrentDirectory)
{
    ASSERT_TRUE(m_sim.ctl({"blackbox", "mkdir", "/logs"}));
    ASSERT_TRUE(m_sim.ctl({"blackbox", "put", "/logs/a.txt", "616263"}));
    ASSERT_TRUE(m_sim.ctl({"blackbox", "put", "/logs/b.txt", "00"}));
    const int dir = OpenBlackboxDir("/logs");
    ASSERT_GT(dir, 0);
    BLACKBOX_DIRENTRY entry;
    std::vector<std::string> names;
    int result;
    // Any result other than 0 ends the loop; the check after it tells the normal end of the
    // directory from a failure.
    while ((result = ReadBlackboxDir(dir, &entry)) == 0)
        names.push_back(std::string(entry.Name, entry.NameLength) + ":" + std::to_string(entry.Size));
    EXPECT_EQ(result, BLACKBOX_NO_MORE_ENTRIES);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt:3", "b.txt:1"}));
    EXPECT_EQ(RewindBlackboxDir(dir), 0);
    ASSERT_EQ(ReadBlackboxDir(dir, &entry), 0);
    EXPECT_STREQ(entry.Name, "a.txt");
    EXPECT_EQ(entry.Attributes, BLACKBOX_ATTR_FILE);
    EXPECT_EQ(CloseBlackboxDir(dir), 0);

    // The name has no leading slash and is found from the directory in force at the start. This
    // step must follow the listing, as it changes what later relative names mean.
    EXPECT_EQ(ChangeBlackboxDir("logs"), 0);
    EXPECT_EQ(GetBlackboxFileSize("a.txt"), 3) << "names are relative to the current directory";
    EXPECT_EQ(OpenBlackboxDir("nowhere"), -1);
    EXPECT_EQ(OpenBlackboxDir(std::string(64, 'd').c_str()), -1);
}

INSTANTIATE_TEST_SUITE_P(Forms, Blackbox, zuvtest::tokenForms(), zuvtest::tokenFormTestName);
INSTANTIATE_TEST_SUITE_P(Forms, BlackboxUnsecured, zuvtest::tokenForms(), zuvtest::tokenFormTestName);

// Without KvarInitialize the library has no channel: every request is -1.
TEST(BlackboxWithoutChannelModule, EveryRequestFails)
{
    // The simulator runs although no channel exists, so that its logs can prove that nothing was
    // sent.
    QmxSim sim;
    ASSERT_EQ(sim.start({"--nodes", "1"}), "") << QmxSim::output();
    EXPECT_EQ(InitBlackboxLibrary(), 0);
    EXPECT_EQ(InitBlackboxLibrary(), 0) << "a later call only counts";
    // 7 is a marker: the failing registrations below are given this variable as output and must
    // leave it alone.
    int handle = 7;
    uint8_t block[96] = {0x84};
    BLACKBOX_DIRENTRY entry;
    // The function type returns long so that calls with different integer results fit in one list.
    // The lambdas that need handle, block or entry hold references to them, so those must outlive
    // the list.
    const std::vector<std::function<long()>> calls = {
        [] { return AllocateBlackboxClass("ZUV"); },
        [&] { return RegisterBlackboxFeeder("ZUV", 16, 0, 976, &handle); },
        [&] { return RegisterBlackboxArrayFeeder("ZUV", 16, 0, 976, 2, &handle); },
        [] { return UnregisterBlackboxFeeder(1); },
        [] { return SetBlackboxFeederCode(1, 4); },
        [&] { return DescribeBlackboxClass(1, 96, block); },
        [&] { return DescribeBlackboxCode(1, 96, block); },
        [&] { return DescribeBlackboxField(1, 96, block); },
        [] { return SetBlackboxFilter(1, 0, 0, nullptr); },
        [&] { return LogBlackboxData(1, block, 96); },
        [&] { return LogBlackboxDataArray(1, block, 96); },
        [&] { return LogBlackboxDataStatic(1, block, 96); },
        [&] { return LogBlackboxDataInstance(1, 1, block, 96); },
        [&] { return LogBlackboxDataInstanceField(1, 1, 1, block, 96); },
        [] { return LogBlackboxText(1, "text"); },
        [] { return OpenBlackboxFile("f", "w"); },
        [] { return CloseBlackboxFile(1); },
        [&] { return ReadBlackboxFile(1, block, 10); },
        [&] { return WriteBlackboxFile(1, block, 10); },
        [] { return SeekBlackboxFile(1, 0, 0); },
        [] { return DeleteBlackboxFile("f"); },
        [] { return GetBlackboxFileSize("f"); },
        [] { return OpenBlackboxDir("/"); },
        [&] { return ReadBlackboxDir(1, &entry); },
        [] { return RewindBlackboxDir(1); },
        [] { return CloseBlackboxDir(1); },
        [] { return ChangeBlackboxDir("/"); },
    };
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), -1) << "call " << i;
    EXPECT_EQ(handle, 7) << "no handle written";
    EXPECT_EQ(sim.ctlOut({"blackbox", "log"}), "") << "nothing reached the processor";
    EXPECT_TRUE(sim.logLines("open").empty());
    TerminateBlackboxLibrary();
    TerminateBlackboxLibrary();
    TerminateBlackboxLibrary();  // one too many: the count stays at 0

    // Once the module is initialised, a fresh first call creates the channel.
    ASSERT_EQ(KvarInitialize(nullptr), 0);
    // The simulator has one node here, while start() uses a second one to set up a secured
    // channel, so security is switched off.
    KvarDisableSecurity();
    // The result 1 shows that the count really went back to 0; otherwise this call would only add
    // to it and still have no channel.
    EXPECT_EQ(InitBlackboxLibrary(), 1);
    EXPECT_GT(AllocateBlackboxClass("ZUV"), 0);
    TerminateBlackboxLibrary();
    KvarTerminate();
}

} // namespace
