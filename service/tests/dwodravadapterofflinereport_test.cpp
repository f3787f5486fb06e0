// labels: unit
// The offline mode's second place for the combined report, the shared
// directory /tmp/DWODRAV/localhost: a report there is read only when the
// directory is our own real directory closed to others and the report our
// own regular file with one link; anything else counts as no report, with
// the reason logged, and nothing of it reaches the components to stage.
#include "dwodravadapter.h"

#include "support/fakedravmetadata.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

const char *const kReport = "<report><updatetobeappliedreport><system><needs_install>"
                            "<component><filename>planted.rpm</filename><name>Planted</name><version>9.0</version>"
                            "</component></needs_install></system></updatetobeappliedreport></report>";

const std::string kShared = "/tmp/DWODRAV/localhost";
const std::string kReportName = "DRAV_Combined_Report_1.xml";

struct SharedCase
{
    const char *name;
    const char *setUp; // shell run after the report is written into kShared
    bool read;
    const char *reason; // part of the ERROR line of a refusal
};

void PrintTo(const SharedCase &c, std::ostream *os) { *os << c.name; }

class SharedReport : public testing::TestWithParam<SharedCase>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, zuvtest::runShell("rm -rf /tmp/DWODRAV /tmp/elsewhere && mkdir -p " + kShared +
                                       " && chmod 0755 /tmp/DWODRAV " + kShared));
        zuvtest::writeFile(kShared + "/" + kReportName, kReport);
    }
    void TearDown() override { zuvtest::runShell("rm -rf /tmp/DWODRAV /tmp/elsewhere"); }

    zuvtest::FakeDravMetadata m_metadata;
    zuvtest::TempDir m_drav; // holds no report of its own
};

TEST_P(SharedReport, IsReadOnlyFromOurOwnClosedDirectory)
{
    const SharedCase &c = GetParam();
    if (*c.setUp) {
        ASSERT_EQ(0, zuvtest::runShell(c.setUp));
    }
    CDWODRAVAdapter adapter(QString::fromStdString(m_drav.path()), QString::fromStdString(m_drav.path()),
                            &m_metadata, true, true);
    zuvtest::LogLines log;
    HIntentList needsInstall;
    bool nothing = true;
    EXPECT_EQ(c.read ? 0 : 1, adapter.readCombinedReport(&needsInstall, nullptr, nullptr, &nothing, false));
    ASSERT_EQ(c.read ? 1 : 0, needsInstall.size());
    if (c.read) {
        EXPECT_EQ(QStringLiteral("planted.rpm"), needsInstall.first()->getString(QStringLiteral("filename")));
        return;
    }
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find("ERROR Not reading the report") != std::string::npos &&
               line.find(c.reason) != std::string::npos;
    })) << c.reason;
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO The combined report xml file does not exists in " + m_drav.path()));
    CHIntent inventory;
    EXPECT_EQ(0, adapter.getInventoryResults(inventory));
    EXPECT_EQ(QStringLiteral("{\"ComponentCount\":0}"), inventory.toJSONString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedReport,
    testing::Values(
        SharedCase{"OurOwnReport", "", true, ""},
        SharedCase{"ReportOfAnotherUser", "chown 1000 /tmp/DWODRAV/localhost/DRAV_Combined_Report_1.xml", false,
                   "it belongs to another user"},
        SharedCase{"ReportIsALink",
                   "mkdir -p /tmp/elsewhere && mv /tmp/DWODRAV/localhost/DRAV_Combined_Report_1.xml /tmp/elsewhere/r "
                   "&& ln -s /tmp/elsewhere/r /tmp/DWODRAV/localhost/DRAV_Combined_Report_1.xml",
                   false, "it is a link"},
        SharedCase{"ReportWithASecondLink",
                   "mkdir -p /tmp/elsewhere && ln /tmp/DWODRAV/localhost/DRAV_Combined_Report_1.xml /tmp/elsewhere/r",
                   false, "it has more than one link"},
        SharedCase{"DirectoryWritableByOthers", "chmod 1777 /tmp/DWODRAV/localhost", false, "others may write to it"},
        SharedCase{"DirectoryOfAnotherUser", "chown 1000 /tmp/DWODRAV/localhost", false,
                   "it belongs to another user"},
        SharedCase{"DirectoryIsALink",
                   "mv /tmp/DWODRAV/localhost /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/DWODRAV/localhost", false,
                   "it is not a directory or a link"}),
    [](const testing::TestParamInfo<SharedCase> &info) { return std::string(info.param.name); });

} // namespace
