// labels: unit
// The hypervisor's install output as the component installer reads it: every
// fixture of fixtures/esxclioutput (shared with the fake esxcli and the fuzz
// corpus) through a reset parser, to its parse result, result code,
// identifier, the blocking components of a refused downgrade and the log line
// that names an unrecognised text; the code table through setResult, and the
// reset rules around getResult.
#include "esxclioutputparser.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using zuvtest::anyLineHas;
using zuvtest::LogLines;

QString fixture(const std::string &name)
{
    const std::string path =
        zuvtest::sourceDir() + "/service/tests/fixtures/esxclioutput/" + name + ".txt";
    return QString::fromUtf8(QByteArray::fromStdString(zuvtest::readFile(path)));
}

struct OutputCase
{
    const char *fixture;
    int type;
    int parsed;             // parse's own result
    int code;
    const char *identifier;
    const char *downgrade;  // nullptr: getDowngradeComponents answers false
    const char *logLine;    // nullptr: no line is looked for
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.fixture << " as type " << c.type; }

class EsxcliOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(EsxcliOutput, ParsesToItsOutcome)
{
    const OutputCase &c = GetParam();
    LogLines log;
    CEsxcliOutputParser parser;
    parser.reset();
    EXPECT_EQ(parser.parse(fixture(c.fixture), c.type), c.parsed);
    int code = -1;
    QString identifier;
    ASSERT_EQ(parser.getResult(code, identifier), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(identifier, c.identifier);
    QString components = "untouched";
    EXPECT_EQ(parser.getDowngradeComponents(components), c.downgrade != nullptr);
    EXPECT_EQ(components, c.downgrade ? c.downgrade : "untouched");
    if (c.logLine) {
        EXPECT_TRUE(anyLineHas(log.lines(), c.logLine)) << c.logLine;
    }
}

constexpr int kReport = CEsxcliOutputParser::kReportOutput;
constexpr int kExit = CEsxcliOutputParser::kExitStatusOutput;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EsxcliOutput,
    testing::Values(
        // "Installation Result" (kind 1) and "Installation Result:" (kind 0)
        OutputCase{"apply-finished", kReport, 0, 0, "Success", nullptr, nullptr},
        OutputCase{"apply-finished-reboot", kReport, 0, 1, "SystemResetRequired", nullptr, nullptr},
        OutputCase{"apply-finished-reboot-capitals", kReport, 0, 1, "SystemResetRequired", nullptr, nullptr},
        OutputCase{"apply-finished-no-reboot-line", kReport, 0, 0, "Success", nullptr, nullptr},
        OutputCase{"apply-finished-lower-case", kReport, 0, 0, "Success", nullptr, nullptr},
        OutputCase{"vib-update-completed-reboot", kReport, 0, 1, "SystemResetRequired", nullptr, nullptr},
        OutputCase{"vib-update-completed", kReport, 0, 0, "Success", nullptr, nullptr},
        OutputCase{"vib-host-not-changed", kReport, 0, 2, "Success", nullptr, nullptr},
        OutputCase{"apply-host-not-changed-reboot", kReport, 0, 1, "SystemResetRequired", nullptr, nullptr},
        OutputCase{"apply-host-not-changed-no-reboot-line", kReport, 0, 2, "Success", nullptr, nullptr},
        OutputCase{"apply-unknown-message", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output Message string [The transaction was rolled back.] "
                   "does not match known values"},
        OutputCase{"apply-no-message", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output Message string [] does not match known values"},
        // The later "Message" wins and keeps its inner colons; the key's blanks shrink.
        OutputCase{"apply-attribute-edges", kReport, 0, 2, "Success", nullptr,
                   "INFO Ignoring line [Components Installed]"},
        OutputCase{"apply-leading-blank-lines", kReport, 0, 1, "SystemResetRequired", nullptr, nullptr},
        // The header table is exact: another case is an unknown header.
        OutputCase{"header-lower-case", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output has an unknown header string = [installation result]"},
        OutputCase{"unknown-header", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output has an unknown header string = [[MetadataDownloadError]]"},
        // "[InstallationError]" (kind 2)
        OutputCase{"installation-error-trusted-signer", kReport, 0, 100, "UpdateInvalidFile", nullptr, nullptr},
        OutputCase{"installation-error-trusted-signer-split", kReport, 0, 100, "UpdateInvalidFile", nullptr,
                   nullptr},
        OutputCase{"installation-error-other", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output has an unknown installation error"},
        // "[DependencyError]" (kind 3)
        OutputCase{"dependency-error-acceptance-level", kReport, 0, 6, "UpdateDependencyFailure", nullptr,
                   nullptr},
        OutputCase{"dependency-error-other", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output has an unknown dependency error"},
        // "[ComponentDowngradeError]" (kind 4)
        OutputCase{"downgrade-error", kReport, 0, 3, "UpdateFailed",
                   "Fyx-qmx(700.10.6.0.0-1OEM.700.1.0.15843807 < 700.10.7.5.0-1OEM.700.1.0.15843807)",
                   "INFO Ignoring line [Please refer to the log file for more details.]"},
        OutputCase{"downgrade-error-empty", kReport, 0, 3, "UpdateFailed", nullptr, nullptr},
        OutputCase{"downgrade-error-attribute-edges", kReport, 0, 3, "UpdateFailed",
                   "Fyx-qmx(700.10.6 < 700.10.7): firmware bundle", nullptr},
        // Type 1: the first "Exit Status: N", one digit only
        OutputCase{"exit-status-1", kExit, 0, 1, "SystemResetRequired", nullptr, nullptr},
        OutputCase{"exit-status-12", kExit, 0, 1, "SystemResetRequired", nullptr, nullptr},
        OutputCase{"exit-status-4", kExit, 0, 4, "UpdateFailed", nullptr, nullptr},
        OutputCase{"exit-status-first-match", kExit, 0, 0, "Success", nullptr, nullptr},
        OutputCase{"exit-status-absent", kExit, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output does not have exit status"},
        // A report read as type 1 has no exit status; an exit status read as a report has no header.
        OutputCase{"apply-finished", kExit, 0, 7, "UpdateFailed", nullptr, nullptr},
        OutputCase{"exit-status-1", kReport, 0, 7, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output has an unknown header string = [Component install finished.]"},
        // Any other type: 1, and the outcome 100 "UpdateFailed"
        OutputCase{"apply-finished", 2, 1, 100, "UpdateFailed", nullptr,
                   "ERROR ESXCLI console output from an unknown component type is provided"}),
    [](const testing::TestParamInfo<OutputCase> &info) {
        std::string name = info.param.fixture;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name + "_type" + std::to_string(info.param.type);
    });

struct CodeCase
{
    int code;
    const char *identifier;
};

void PrintTo(const CodeCase &c, std::ostream *os) { *os << "code " << c.code; }

class CodeTable : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeTable, SetResultAfterAResetNamesTheCode)
{
    CEsxcliOutputParser parser;
    parser.parse(fixture("downgrade-error"), kReport);
    parser.reset();
    QString identifier;
    parser.setResult(GetParam().code, identifier);
    EXPECT_EQ(identifier, GetParam().identifier);
    // setResult is no parse: getResult still has nothing to answer.
    int code = -1;
    EXPECT_EQ(parser.getResult(code, identifier), 1);
    EXPECT_EQ(code, -1);
}

INSTANTIATE_TEST_SUITE_P(Codes, CodeTable,
                         testing::Values(CodeCase{0, "Success"}, CodeCase{1, "SystemResetRequired"},
                                         CodeCase{2, "AlreadyUpToDate"}, CodeCase{3, "AlreadyUpToDate"},
                                         CodeCase{4, "UpdateFailed"}, CodeCase{5, "UpdateCancelled"},
                                         CodeCase{6, "UpdateDependencyFailure"}, CodeCase{7, "UpdateFailed"},
                                         CodeCase{8, "UpdateFailed"}, CodeCase{9, "UpdateFailed"},
                                         CodeCase{95, "UpdateFailed"}, CodeCase{100, "InternalError"},
                                         CodeCase{-1, "UpdateFailed"}),
                         [](const testing::TestParamInfo<CodeCase> &info) {
                             return info.param.code < 0 ? std::string("minus1")
                                                        : std::to_string(info.param.code);
                         });

TEST(EsxcliOutputParser, GetResultAnswersOnlyForAParseSinceTheLastReset)
{
    CEsxcliOutputParser parser;
    int code = -1;
    QString identifier = "untouched";
    EXPECT_EQ(parser.getResult(code, identifier), 1);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(identifier, "untouched");

    ASSERT_EQ(parser.parse(fixture("apply-finished-reboot"), kReport), 0);
    parser.reset();
    EXPECT_EQ(parser.getResult(code, identifier), 1);
    EXPECT_EQ(identifier, "untouched");
}

TEST(EsxcliOutputParser, ThreeAfterARefusedDowngradeWithoutAResetFails)
{
    CEsxcliOutputParser parser;
    ASSERT_EQ(parser.parse(fixture("downgrade-error"), kReport), 0);
    QString identifier;
    parser.setResult(3, identifier);
    EXPECT_EQ(identifier, "UpdateFailed");
    int code = -1;
    ASSERT_EQ(parser.getResult(code, identifier), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(identifier, "UpdateFailed");
}

TEST(EsxcliOutputParser, UnknownTypeThenAnInternalErrorCode)
{
    CEsxcliOutputParser parser;
    parser.reset();
    EXPECT_EQ(parser.parse(fixture("apply-finished"), 2), 1);
    int code = -1;
    QString identifier;
    ASSERT_EQ(parser.getResult(code, identifier), 0);
    EXPECT_EQ(code, 100);
    EXPECT_EQ(identifier, "UpdateFailed");
}

TEST(EsxcliOutputParser, AParseKeepsEarlierAttributesUntilAReset)
{
    CEsxcliOutputParser parser;
    ASSERT_EQ(parser.parse(fixture("downgrade-error"), kReport), 0);
    // Without a reset the attributes of the earlier parse remain.
    ASSERT_EQ(parser.parse(fixture("apply-finished"), kReport), 0);
    QString components;
    EXPECT_TRUE(parser.getDowngradeComponents(components));
    parser.reset();
    EXPECT_FALSE(parser.getDowngradeComponents(components));
}

} // namespace
