// labels: sim
// The store adapter's resource reads against the simulated processor: the
// JSON object cut out of an answer (text before it, none at all, nothing the
// record reader can take), failure codes passed on, the dormant script mode
// and the REST tool's return codes, and a member of the component repository
// read into an install-set entry.
#include "vsqadapter.h"

#include "commandexecutor.h"
#include "qmxinstallsetcomponent.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/storesim.h"
#include "support/tempdir.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::StoreSimTest;

constexpr char kSystem[] = "/redfish/v1/Systems/1/";

class VsqAdapterResources : public StoreSimTest
{
protected:
    void SetUp() override
    {
        StoreSimTest::SetUp();
        // Built after the base set-up and anew for each test, so no adapter state carries over
        // from one test to the next.
        m_adapter = std::make_unique<CVSQAdapter>(QString(), false, true);
    }

    std::unique_ptr<CVSQAdapter> m_adapter;
};

// kind and text go to fault() as they stand. expected is the code rawGet returns, and outcome says
// what became of the caller's pointer: given a new record, reset to null, or left on the object it
// had.
struct AnswerCase
{
    const char *label;
    const char *kind;  // a fault kind for the GET
    const char *text;  // its argument, or nullptr
    int expected;
    const char *outcome; // "record", "null" or "untouched"
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.label; }

class VsqAdapterAnswers : public VsqAdapterResources, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(VsqAdapterAnswers, RecordComesFromTheFirstBraceOn)
{
    const AnswerCase &c = GetParam();
    std::vector<std::string> arguments;
    if (c.text)
        arguments.push_back(c.text);
    // The fault names the page in lower case and without the closing slash, while the read below
    // uses kSystem. The last argument "0" keeps the fault in force however many attempts the
    // adapter makes.
    fault("GET", "/redfish/v1/systems/1", c.kind, arguments, "0");
    HSharedPtr out(new CHIntent());
    out->setString("Marker", "before");
    // A second handle to the same object; comparing it with out afterwards tells an untouched
    // pointer from a replaced one.
    const HSharedPtr before = out;
    QString etag;
    // No case expects -1, so a throw that leaves result unset fails the code comparison too.
    int result = -1;
    EXPECT_NO_THROW(result = m_adapter->rawGet(kSystem, &out, &etag));
    EXPECT_EQ(c.expected, result);
    const std::string outcome = c.outcome;
    if (outcome == "record") {
        ASSERT_TRUE(out);
        EXPECT_EQ(QString("Computer System"), out->getString("Name"));
        EXPECT_EQ(QString("1"), out->getString("Id"));
    } else if (outcome == "null") {
        EXPECT_FALSE(out);
    } else {
        EXPECT_EQ(before, out);
    }
}

// The first brace decides between two failures. Without a '{' the code is 22 and out is left
// alone. With one, the text from there on is parsed, and if that gives no record the code is 1 and
// out becomes null: "oops {not json" is cut to "{not json" and ends in 1, not 22.
INSTANTIATE_TEST_SUITE_P(
    Bodies, VsqAdapterAnswers,
    testing::Values(AnswerCase{"TextBeforeTheObject", "prefix", "a line of other output ", 0, "record"},
                    AnswerCase{"ArrayWithoutObject", "body", "[1, 2]", 22, "untouched"},
                    AnswerCase{"HtmlPage", "nonjson", nullptr, 22, "untouched"},
                    AnswerCase{"EmptyObject", "body", "{}", 1, "null"},
                    AnswerCase{"BraceButNoJson", "body", "oops {not json", 1, "null"},
                    // Arrays of numbers are what the record reader cannot take.
                    AnswerCase{"ArrayOfNumbersInside", "body", R"({"Name": "x", "Codes": [1, 2]})", 1, "null"},
                    AnswerCase{"NotFound", "status", "404", 71, "untouched"}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.label); });

TEST_F(VsqAdapterResources, ReadGivesTheEtagAndKeepsTheProcessorsMessageId)
{
    HSharedPtr out;
    QString etag;
    ASSERT_EQ(0, m_adapter->getResource(kSystem, &out, &etag));
    std::string simEtag;
    // Fetching the simulator's own etag adds no entry to the request log, which the count at the
    // end of the test relies on.
    pageBody(kSystem, &simEtag);
    EXPECT_EQ(QString::fromStdString(simEtag), etag);

    fault("GET", "/redfish/v1/systems/1", "status", {"500", "Fyx.1.0.Busy"}, "0");
    EXPECT_EQ(17, m_adapter->getResource(kSystem, &out, &etag));
    EXPECT_EQ(QString("Fyx.1.0.Busy"), g_lastQmxErrorMessageId);
    // One entry for the good read and three for the failing one make four; less the first, three
    // remain.
    EXPECT_EQ(3u, requestLog().size() - 1) << "three attempts after the first read";
}

// ---- The script-driven mode ----

TEST_F(VsqAdapterResources, ScriptModeReadsTheScriptsOutputAndNeverTheStore)
{
    QDir().mkpath("/opt/zuv/bin");
    QDir().mkpath("/opt/zuv/MockData");
    const std::string script = "/opt/zuv/MockData/qmxrest.sh";
    // The script saves its arguments one per line, prints a line that is not JSON, then an object
    // whose Path is its fourth argument. One run so checks the command line, the skipping of
    // leading text and the parsing.
    zuvtest::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > /opt/zuv/MockData/args\n"
                               "echo 'qmxrest output'\necho \"{\\\"Path\\\": \\\"$4\\\"}\"\n");
    ::chmod(script.c_str(), 0755);
    HSharedPtr out;
    QString etag;
    EXPECT_EQ(0, m_adapter->rawGet("/redfish/v1/Managers/1/", &out, &etag, true));
    ASSERT_TRUE(out);
    EXPECT_EQ(QString("/redfish/v1/Managers/1/"), out->getString("Path"));
    // %APPDATA% reaches the script unexpanded. The page's path comes after two options and the
    // command, which is why the script echoes $4.
    EXPECT_EQ("--nologo\n--cache-dir=%APPDATA%\\localhost\nrawget\n/redfish/v1/Managers/1/\n",
              zuvtest::readFile("/opt/zuv/MockData/args"));
    EXPECT_TRUE(requestLog().empty());

    // The output is a good object, but the exit status outweighs it, and the caller gets 1 rather
    // than the script's 3.
    zuvtest::writeFile(script, "#!/bin/sh\necho '{\"Path\": \"x\"}'\nexit 3\n");
    EXPECT_EQ(1, m_adapter->rawGet("/redfish/v1/Managers/1/", &out, &etag, true));
    ::unlink(script.c_str());
    EXPECT_EQ(1, m_adapter->rawGet("/redfish/v1/Managers/1/", &out, &etag, true));
    // Neither the failing script nor the missing one makes the adapter fall back to the store.
    EXPECT_TRUE(requestLog().empty());
}

struct ToolCase
{
    const char *op;
    const char *output;
    int expected;
};

// Brackets in a case name keep the case out of ctest's label lists.
void PrintTo(const ToolCase &c, std::ostream *os)
{
    std::string output = c.output;
    std::replace(output.begin(), output.end(), '[', '(');
    std::replace(output.begin(), output.end(), ']', ')');
    std::replace(output.begin(), output.end(), '\n', ' ');
    *os << c.op << " " << output;
}

class VsqAdapterToolCodes : public testing::TestWithParam<ToolCase>
{
};

TEST_P(VsqAdapterToolCodes, OutputGivesTheCode)
{
    EXPECT_EQ(GetParam().expected, CVSQAdapter::parseToolReturnCode(GetParam().op, GetParam().output));
}

// The operation decides how an output is read. "[200] no object" is 22 for rawget, which needs a
// body, but 0 for rawpatch. For dwogooey a bracketed 200 does not count at all and gives 31, the
// same code as an output with no status in it.
INSTANTIATE_TEST_SUITE_P(
    Outputs, VsqAdapterToolCodes,
    testing::Values(ToolCase{"rawget", "QMXREST return code: 75", 109},
                    ToolCase{"downloadcomp", "QMXREST return code: 75", 109},
                    ToolCase{"downloadcomp", "done\nQMXREST return code: 0", 0},
                    ToolCase{"dwogooey", "QMXREST return code: 3", 31},
                    ToolCase{"dwogooey", "no code at all [200]", 31},
                    ToolCase{"rawget", "GET [200] {\"a\": 1}", 0},
                    ToolCase{"rawget", "GET [200] no object", 22},
                    ToolCase{"rawpatch", "PATCH [200] no object", 0},
                    ToolCase{"rawpatch", "[412] stale", 16},
                    ToolCase{"rawput", "[404]", 71},
                    ToolCase{"rawpost", "[201]", 0},
                    ToolCase{"rawget", "nothing", 31}));

TEST(VsqAdapterNames, DatedFileNameCarriesTheDateTimeAndRole)
{
    const QString name = CVSQAdapter::makeDatedFileName("JsonPayload");
    // The day comes before the month, and the last number is not padded, so it may have one to
    // three digits.
    const QRegularExpression form("^JsonPayload_[0-3][0-9]-[01][0-9]-20[0-9][0-9]_[0-2][0-9]-[0-5][0-9]-[0-5][0-9]-"
                                  "[0-9]{1,3}_ondemand\\.txt$");
    EXPECT_TRUE(form.match(name).hasMatch()) << name.toStdString();
}

// ---- A repository member ----

TEST_F(VsqAdapterResources, RepositoryMemberIsReadIntoTheInstallSetEntry)
{
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("nic.fwpkg"), "firmware bytes");
    std::string path;
    ASSERT_TRUE(s_sim.ctl({"redfish-component", "add", dir.file("nic.fwpkg"),
                           R"({"UpdatableBy": ["Bmc", "runtimeagent", "Other"], "Criticality": "Critical"})"},
                          &path));
    // The tool's answer ends in a line break, which must not become part of the path.
    path = path.substr(0, path.find('\n'));
    CQMXInstallSetComponent component;
    const HSharedPtr out(new CQMXInstallSetComponent());
    component.readRepositoryMember(QString::fromStdString(path), out);
    EXPECT_EQ(QString(), out->getString("id")) << "no adapter, nothing read";
    EXPECT_TRUE(requestLog().empty());

    // The component gets a plain pointer; the fixture keeps ownership, and its adapter outlives
    // this local component.
    component.setVSQAdapter(m_adapter.get());
    component.readRepositoryMember(QString::fromStdString(path), out);
    // The path ends in a slash, so that is dropped before the last segment is taken:
    // ".../ComponentRepository/ab/" gives "ab" and the expected id "Cab".
    const std::string trimmed = path.substr(0, path.size() - 1);
    const std::string id = trimmed.substr(trimmed.rfind('/') + 1);
    EXPECT_EQ(QString::fromStdString("C" + id), out->getString("id"));
    EXPECT_EQ(QString("nic.fwpkg"), out->getString("filename"));
    EXPECT_EQ(QString::fromStdString(path), out->getString("uri"));
    // Two of the names are translated, "Bmc" to "QMX" and "runtimeagent" to "DRAV/ZUV"; an unknown
    // one passes through, and the order is kept.
    EXPECT_EQ((QStringList{"QMX", "DRAV/ZUV", "Other"}), out->getStringList("updatableby"));
    EXPECT_EQ(qlonglong(CQMXInstallSetComponent::Critical), out->getLongLong("criticality"));
    // The length of "firmware bytes", the content written to the package above.
    EXPECT_EQ(qlonglong(14), out->getLongLong("size"));

    // A member that cannot be read changes nothing.
    const QString before = out->toJSONString();
    component.readRepositoryMember("/redfish/v1/UpdateService/ComponentRepository/99/", out);
    EXPECT_EQ(before, out->toJSONString());
}

} // namespace
