// labels: unit
// The reader of configuration settings files: what a file written by the
// export reads back into, the comment, blank and indentation rules, CR LF,
// markers without values, and each refusal with the records kept before it.
#include "configsettingsfile.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zuvtest::hasLine;
using zuvtest::LogLines;
using zuvtest::writeFile;
using namespace std::string_literals;

// "NAME#id=value" per record.
std::vector<std::string> shown(const HIntentList &records)
{
    std::vector<std::string> out;
    for (const HSharedPtr &record : records)
        out.push_back(record->getString("parameter_name").toStdString() + "#" +
                      std::to_string(record->getInt("parameter_index")) + "=" +
                      record->getString("parameter_value").toStdString());
    return out;
}

struct ReadCase
{
    const char *name;
    std::string text;
    bool ok;
    std::vector<std::string> records;
    const char *logged; // "" for none
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class Reader : public testing::TestWithParam<ReadCase>
{
};

TEST_P(Reader, RecordsResultAndMessage)
{
    const ReadCase &c = GetParam();
    zuvtest::TempDir dir;
    writeFile(dir.file("cfg.dat"), c.text);
    HIntentList records;
    records << HSharedPtr(new CHIntent()); // emptied first
    LogLines log;
    EXPECT_EQ(CConfigSettingsFile::read(QString::fromStdString(dir.file("cfg.dat")), &records, true), c.ok);
    EXPECT_EQ(shown(records), c.records);
    if (*c.logged) {
        EXPECT_TRUE(hasLine(log.lines(), std::string("INFO ") + c.logged)) << testing::PrintToString(log.lines());
    }
}

// The export's example: operation state not included, REBOOTMESSAGE empty.
const std::string kExported = "[<FORCE>]\nREWRITE,FIRMWARE\n[<ACTION>]\nIfNeeded\n[<REBOOTMESSAGE>]\n\n"
                              "[<REBOOTDELAY>]\n60\n[<STAGINGDIRECTORY>]\n/opt/stage\n[<SAVELOGS>]\nfalse\n"
                              "[<TPMBYPASSFLAG>]\nfalse\n[<POLLINGINTERVALINMINUTES>]\n5\n[<IGNOREWARNINGS>]\nfalse\n"
                              "[<OPTIONALCOMPONENTS>]\nNone\n[<MODE>]\nondemand\n[<STAGERETRYCOUNT>]\n2\n"
                              "[<ENABLEQMXQUEUEDUPDATES>]\nfalse\n[<REBOOTALLOWED>]\ntrue\n";

const ReadCase kReadCases[] = {
    {"ExportedFileReadsBackWithoutTheEmptyValue", kExported, true,
     {"FORCE#4=REWRITE,FIRMWARE", "ACTION#7=IfNeeded", "REBOOTDELAY#9=60", "STAGINGDIRECTORY#3=/opt/stage",
      "SAVELOGS#11=false", "TPMBYPASSFLAG#13=false", "POLLINGINTERVALINMINUTES#1=5", "IGNOREWARNINGS#5=false",
      "OPTIONALCOMPONENTS#6=None", "MODE#2=ondemand", "STAGERETRYCOUNT#12=2", "ENABLEQMXQUEUEDUPDATES#24=false",
      "REBOOTALLOWED#23=true"},
     ""},
    {"MixedCaseAndBlanksInTheMarker", "[<DirectDeploy>]\ntrue\n[< mode >]\nautostage\n", true,
     {"DIRECTDEPLOY#27=true", "MODE#2=autostage"}, ""},
    {"CommentsBlanksIndentationAndCrLf", "# made by hand\r\n\r\n  [<MODE>]  \r\n\t autodeploy \r\n// end\r\n", true,
     {"MODE#2=autodeploy"}, ""},
    {"ValueThatLooksLikeACommentDropsItsMarker", "[<REBOOTMESSAGE>]\n#1 please\n[<MODE>]\nondemand\n", true,
     {"MODE#2=ondemand"}, ""},
    {"MarkerFollowedByMarker", "[<ACTION>]\n[<MODE>]\nondemand\n", true, {"MODE#2=ondemand"}, ""},
    {"MarkerAtTheEnd", "[<MODE>]\nondemand\n[<ACTION>]\n", true, {"MODE#2=ondemand"}, ""},
    {"SameKeyTwiceInOrder", "[<MODE>]\nautostage\n[<MODE>]\nondemand\n", true,
     {"MODE#2=autostage", "MODE#2=ondemand"}, ""},
    {"InternalKeysTakeAnyValue", "[<ISSELFUPDATE>]\nwhatever\n[<REQUESTSTATUS>]\nInstalling\n", true,
     {"ISSELFUPDATE#15=whatever", "REQUESTSTATUS#19=Installing"}, ""},
    {"EmptyFile", "", true, {}, ""},
    {"ValueBeforeAnyMarker", "ondemand\n[<MODE>]\nondemand\n", false, {}, "Parameter followed by multiple values"},
    {"SecondValueLine", "[<REBOOTMESSAGE>]\nline one\nline two\n", false, {"REBOOTMESSAGE#8=line one"},
     "Parameter followed by multiple values"},
    {"EmptyMarker", "[<MODE>]\nondemand\n[<  >]\nx\n", false, {"MODE#2=ondemand"},
     "Parameter name is an empty string; config file incorrect"},
    {"UnknownKeyKeepsTheEarlierRecords", "[<MODE>]\nondemand\n[<colour>]\nred\n", false, {"MODE#2=ondemand"},
     "Parameter name COLOUR is invalid"},
    {"RejectedValue", "[<MODE>]\nsometimes\n", false, {}, "Parameter value sometimes for parameter MODE is invalid"},
    {"RejectedUriIsLoggedMasked", "[<POLLINGINTERVALINMINUTES>]\nhttps://u:Secret9@host/x\n", false, {},
     "Parameter value https://<********>host/x for parameter POLLINGINTERVALINMINUTES is invalid"},
    {"OpenMarkerIsAValue", "[<MODE\n", false, {}, "Parameter followed by multiple values"},
    {"RebootAllowedYesAndNoAsSetLeavesThem", "[<REBOOTALLOWED>]\nYES\n[<REBOOTALLOWED>]\nno\n", true,
     {"REBOOTALLOWED#23=True", "REBOOTALLOWED#23=False"}, ""},
    {"ForceListWithAllBecomesAll", "[<FORCE>]\nREWRITE,ALL\n[<FORCE>]\nDOWNGRADE,FIRMWARE\n", true,
     {"FORCE#4=ALL", "FORCE#4=DOWNGRADE,FIRMWARE"}, ""},
    {"MaskedBaselineUriDroppedAndReadingGoesOn",
     "[<BASELINEURI>]\nhttps://<********>host/vrk.iso\n[<MODE>]\nondemand\n", true, {"MODE#2=ondemand"},
     "Parameter BASELINEURI holds masked credentials; it is not imported"},
    {"PlainBaselineUriKept", "[<BASELINEURI>]\nhttps://host/vrk.iso\n", true,
     {"BASELINEURI#10=https://host/vrk.iso"}, ""},
    // Cut at the NUL, the rest would read as a good file of one setting.
    {"NulAfterAGoodEntryTakesNothing", "[<MODE>]\nondemand\n\0[<colour>]\nred\n"s, false, {},
     "Config file holds a NUL character; config file incorrect"},
    {"NulInsideAValueTakesNothing", "[<MODE>]\nauto\0stage\n[<SAVELOGS>]\ntrue\n"s, false, {},
     "Config file holds a NUL character; config file incorrect"},
    {"OddBytesAreTheValueRulesToRefuse", "[<MODE>]\nond\xff\xfe" "emand\n", false, {},
     "Parameter value ond\xef\xbf\xbd\xef\xbf\xbd" "emand for parameter MODE is invalid"},
};

INSTANTIATE_TEST_SUITE_P(Table, Reader, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

TEST(ReaderFiles, MissingFileAndOversizeFile)
{
    zuvtest::TempDir dir;
    HIntentList records;
    LogLines log;
    EXPECT_FALSE(CConfigSettingsFile::read(QString::fromStdString(dir.file("none.dat")), &records, true));
    EXPECT_TRUE(hasLine(log.lines(), "INFO File read operation failed"));
    std::string big = "[<MODE>]\nondemand\n";
    big += std::string(CConfigSettingsFile::kMaxFileBytes, '#');
    writeFile(dir.file("big.dat"), big);
    EXPECT_FALSE(CConfigSettingsFile::read(QString::fromStdString(dir.file("big.dat")), &records, true));
    EXPECT_TRUE(records.isEmpty());
}

// The read runs in a child, so a reader that waits for the FIFO's writer
// fails the test after a few seconds instead of holding it.
TEST(ReaderFiles, FifoAndDirectoryFailAtOnceWithNothingTaken)
{
    zuvtest::TempDir dir;
    const std::string fifo = dir.file("cfg.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        HIntentList records;
        const bool read = CConfigSettingsFile::read(QString::fromStdString(fifo), &records, true);
        _exit(!read && records.isEmpty() ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0; ++i) {
        done = ::waitpid(reader, &status, WNOHANG);
        if (done == 0)
            ::usleep(50000);
    }
    if (done == 0) {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
    }
    EXPECT_EQ(done, reader) << "the read waited on the FIFO";
    EXPECT_TRUE(done == reader && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the FIFO was read";
    HIntentList records;
    LogLines log;
    EXPECT_FALSE(CConfigSettingsFile::read(QString::fromStdString(dir.path()), &records, true));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(hasLine(log.lines(), "INFO File read operation failed"));
}

} // namespace
