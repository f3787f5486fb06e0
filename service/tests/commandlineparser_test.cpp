// labels: unit
// The command-line parser: one table of command lines -> accepted or not, the
// command index and the recorded parameters; the refusal log lines; the
// keyword table; the shared tree; and the masking of passwords in its lines.
#include "commandlineparser.h"

#include "logger.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string recordsOf(const HSharedPtr &parameters)
{
    std::string out;
    for (const HSharedPtr &record : parameters->getHIntentList("parameter")) {
        if (!out.empty())
            out += ";";
        out += record->getString("parameter_name").toStdString() + "="
               + record->getString("parameter_value").toStdString();
    }
    return out;
}

std::string withDir(std::string text, const std::string &dir)
{
    for (size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, dir);
    return text;
}

struct LineCase
{
    const char *line; // "{T}" stands for the fixture's directory
    bool accepted;
    int index;           // of the tree when accepted
    const char *records; // of the tree when accepted
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class ParserLineTest : public testing::TestWithParam<LineCase>
{
protected:
    zuvtest::TempDir m_dir;
};

const LineCase kLines[] = {
    {"-status", true, 2, ""},
    {"/status", true, 2, ""},
    {"-Status", true, 2, ""},
    {"/STATUS", true, 2, ""},
    {"-?", true, 1, ""},
    {"/?", true, 1, ""},
    {"-help", true, 1, ""},
    {"-help me", false, 0, ""},
    {"-stage", true, 3, ""},
    {"-deploy noautoverify Simulate", true, 4, "NOAUTOVERIFY=;SIMULATE="},
    {"-deployreboot", true, 5, ""},
    {"-set mode=autodeploy", true, 6, "MODE=autodeploy"},
    {"-set", false, 0, ""},
    {"-importconfig {T}/in.cfg", true, 7, "FILENAME={T}/in.cfg"},
    {"-importconfig {T}/missing.cfg", false, 0, ""},
    {"-exportconfig", true, 8, "FILENAME="},
    {"-exportconfig {T}/my dir/out file.dat", true, 8, "FILENAME={T}/my dir/out file.dat"},
    {"-exportconfig {T}/two  blanks.dat", true, 8, "FILENAME={T}/two  blanks.dat"},
    {"-register", false, 0, ""},
    {"-deregister", true, 10, ""},
    {"-clearstaging", true, 11, ""},
    {"-activate force", true, 12, "FORCE="},
    {"-stop", false, 0, ""},
    {"-start", false, 0, ""},
    {"-version", true, 15, ""},
    {"-version Short", true, 15, "Short="},
    {"-deployfinish zuvreturncode=33", true, 16, "ZUVRETURNCODE=33"},
    {"-verify", true, 17, ""},
    {"-isselfupdate", true, 19, ""},
    {"-configure options=bios", true, 20, "OPTIONS=bios"},
    {"-importkeys dir={T}", true, 22, "IMPORTKEYS={T}"},
    {"-importconfigfromvrk", true, 23, ""},
    {"-clearqmxcreds", true, 26, ""},
    {"-addcertificate {T}/in.cfg", true, 27, "FILENAME={T}/in.cfg"},
    {"-clearcertificate", true, 28, ""},
    // The keyword and its first character
    {"--status", false, 0, ""},
    {"status", false, 0, ""},
    {" -status", false, 0, ""},
    {"-", false, 0, ""},
    {"    ", false, 0, ""},
    {"-recover", false, 0, ""},
    {"-schedule", false, 0, ""},
    {"-status\t", true, 2, ""},
    {"+status", false, 0, ""},
    // Blanks: the run after the keyword vanishes, one between parameters stays
    {"-deploy   simulate", true, 4, "SIMULATE="},
    {"-deploy simulate  noautoverify", false, 0, ""},
    {"-status serversettings ", true, 2, "SERVERSETTINGS="},
    {"-status \"serversettings\"", false, 0, ""},
};

TEST_P(ParserLineTest, GivesTheIndexAndParametersOrRefuses)
{
    const LineCase &c = GetParam();
    zuvtest::writeFile(m_dir.file("in.cfg"), "x");
    zuvtest::LogLines log;
    CCommandLineParser parser(nullptr);
    EXPECT_EQ(parser.parse(QString::fromStdString(withDir(c.line, m_dir.path()))), c.accepted);
    const HSharedPtr tree = parser.getCommandIntent();
    ASSERT_EQ(bool(tree), c.accepted);
    if (!tree)
        return;
    EXPECT_EQ(tree->getInt("command_index"), c.index);
    EXPECT_EQ(recordsOf(tree->getHIntent("parameters")), withDir(c.records, m_dir.path()));
    EXPECT_EQ(tree, parser.getCommandIntent()); // shared, not copied
}

INSTANTIATE_TEST_SUITE_P(Lines, ParserLineTest, testing::ValuesIn(kLines));

TEST(ParserTableTest, HoldsTheTwentyFiveKeywords)
{
    CCommandLineParser parser(nullptr);
    const QHash<QString, int> expected{
        {"HELP", 1},          {"?", 1},           {"STATUS", 2},        {"STAGE", 3},
        {"DEPLOY", 4},        {"DEPLOYREBOOT", 5}, {"SET", 6},          {"IMPORTCONFIG", 7},
        {"EXPORTCONFIG", 8},  {"REGISTER", 9},    {"DEREGISTER", 10},   {"CLEARSTAGING", 11},
        {"ACTIVATE", 12},     {"STOP", 13},       {"START", 14},        {"VERSION", 15},
        {"DEPLOYFINISH", 16}, {"VERIFY", 17},     {"ISSELFUPDATE", 19}, {"CONFIGURE", 20},
        {"IMPORTKEYS", 22},   {"IMPORTCONFIGFROMVRK", 23},             {"CLEARQMXCREDS", 26},
        {"ADDCERTIFICATE", 27}, {"CLEARCERTIFICATE", 28},
    };
    EXPECT_EQ(parser.commandTable(), expected);
}

struct RefusalCase
{
    const char *line;
    std::vector<std::string> log; // INFO lines, the debug line left out
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class ParserRefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(ParserRefusalTest, LogsWhyTheLineFailed)
{
    zuvtest::LogLines log;
    CCommandLineParser parser(nullptr);
    EXPECT_FALSE(parser.parse(GetParam().line));
    EXPECT_FALSE(parser.getCommandIntent());
    EXPECT_EQ(log.lines(), GetParam().log);
}

const char kFalse[] = "INFO at the end of the parseSingleCommand status is false";

INSTANTIATE_TEST_SUITE_P(
    Lines, ParserRefusalTest,
    testing::Values(
        RefusalCase{"", {"INFO No command provided"}},
        RefusalCase{"   ", {"INFO Command     is invalid", kFalse}},
        RefusalCase{"--status", {"INFO Command -STATUS is invalid", kFalse}},
        RefusalCase{"status now", {"INFO Command status now is invalid", kFalse}},
        RefusalCase{"-", {"INFO Command  is invalid", kFalse}},
        RefusalCase{"-bogus x", {"INFO Command BOGUS is invalid", kFalse}},
        RefusalCase{"-stop", {kFalse}},
        RefusalCase{"-deploy bogus", {kFalse}},
        RefusalCase{"set qmxusername=u qmxpassword=Sec ret",
                    {"INFO Command set qmxusername=u qmxpassword=<********> <********> is invalid", kFalse}},
        RefusalCase{"-qmxpassword=Secret", {"INFO Command QMXPASSWORD=<********> is invalid", kFalse}}));

TEST(ParserDebugLineTest, LogsTheLineWithEveryPasswordMasked)
{
    zuvtest::LogLines log;
    g_globalLogger->setDebugEnabled(true);
    CCommandLineParser parser(nullptr);
    EXPECT_TRUE(parser.parse("-set qmxusername=admin QMXPASSWORD=Top=Secret mode=autostage"));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DEBUG Command without EXE name: -set qmxusername=admin "
                                       "QMXPASSWORD=<********> mode=autostage"});
    EXPECT_EQ(zuvtest::readFile(log.path()).find("Top"), std::string::npos);
    // The tree keeps the value, all that follows the first "=", for the credential handling.
    const HSharedPtr tree = parser.getCommandIntent();
    ASSERT_TRUE(tree);
    EXPECT_EQ(recordsOf(tree->getHIntent("parameters")),
              "QMXUSERNAME=admin;QMXPASSWORD=Top=Secret;MODE=autostage");
}

TEST(ParserReuseTest, ASecondLineReinitialisesTheSameCommand)
{
    CCommandLineParser parser(nullptr);
    ASSERT_TRUE(parser.parse("-deploy simulate"));
    const HSharedPtr first = parser.getCommandIntent();
    ASSERT_TRUE(parser.parse("/version"));
    const HSharedPtr second = parser.getCommandIntent();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->getString("command_name"), "VERSION");
    EXPECT_FALSE(second->getHIntent("parameters")->hasMember("parameter"));
    // A refused line leaves the command in the parser without a tree.
    EXPECT_FALSE(parser.parse("-register"));
    EXPECT_FALSE(parser.getCommandIntent());
    EXPECT_EQ(first->getString("command_name"), "DEPLOY"); // a handed-out tree stays as it was
}

// ---- the help text against the rules ----

// Every way a help line can be written out: "[x]" with and without, "a|b"
// each alternative, "N..M" both ends, "..." left out, and the placeholders
// PATH, URL and USER as a user would fill them in.
std::vector<std::string> spellings(const std::string &syntax, const std::string &path)
{
    std::vector<std::string> done{""};
    std::istringstream words(syntax);
    for (std::string word; words >> word;) {
        if (word == "...")
            continue;
        std::vector<std::string> forms;
        std::smatch m;
        static const std::regex optional(R"(\[(.*)\])");
        static const std::regex range(R"(^(.*=)(\d+)\.\.(\d+)$)");
        if (std::regex_match(word, m, optional)) {
            forms = {"", m[1].str()};
        } else if (std::regex_match(word, m, range)) {
            forms = {m[1].str() + m[2].str(), m[1].str() + m[3].str()};
        } else {
            const size_t equals = word.find('=');
            const std::string name = equals == std::string::npos ? "" : word.substr(0, equals + 1);
            std::istringstream alternatives(word.substr(name.size()));
            for (std::string value; std::getline(alternatives, value, '|');)
                forms.push_back(name + value);
        }
        for (std::string &form : forms) {
            for (const auto &[placeholder, value] :
                 {std::pair<std::string, std::string>{"PATH", path}, {"URL", "https://depot.example/vrk/baseline.iso"},
                  {"USER", "admin"}})
                for (size_t at; (at = form.find(placeholder)) != std::string::npos;)
                    form.replace(at, placeholder.size(), value);
        }
        std::vector<std::string> next;
        for (const std::string &head : done)
            for (const std::string &form : forms)
                next.push_back(form.empty() ? head : (head.empty() ? form : head + " " + form));
        done = next;
    }
    return done;
}

// The command lines the help text shows: each command line (its syntax runs
// up to two blanks), both spellings of "-help, -?", and SET with each example
// setting indented under it.
std::vector<std::string> helpExamples(const std::string &help, const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream text(help);
    static const std::regex command(R"(^  (-\S.*?)(  .*)?$)");
    static const std::regex setting(R"(^ {20,}([a-z]+=\S+)( .*)?$)");
    bool inSet = false;
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (std::regex_match(line, m, command)) {
            const std::string syntax = m[1].str();
            inSet = syntax.rfind("-set ", 0) == 0;
            if (inSet)
                continue; // "name=value ...": the examples follow
            // "-help, -?": two spellings of one command.
            for (size_t from = 0; from != std::string::npos;) {
                const size_t comma = syntax.find(", -", from);
                const std::string one = syntax.substr(from, comma == std::string::npos ? comma : comma - from);
                for (const std::string &spelled : spellings(one, path))
                    lines.push_back(spelled);
                from = comma == std::string::npos ? comma : comma + 2;
            }
        } else if (inSet && std::regex_match(line, m, setting)) {
            for (const std::string &spelled : spellings(m[1].str(), path))
                lines.push_back("-set " + spelled);
        } else if (line.rfind("  -", 0) != 0 && line.find_first_not_of(' ') < 20) {
            inSet = false;
        }
    }
    return lines;
}

TEST(HelpText, EveryExampleIsACommandTheRulesAccept)
{
    const std::string help = zuvtest::readFile(zuvtest::sourceDir() + "/data/OnDemandHelp.txt");
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("settings.cfg"), "x");
    const std::vector<std::string> examples = helpExamples(help, dir.file("settings.cfg"));
    std::set<int> shown;
    for (const std::string &example : examples) {
        CCommandLineParser parser(nullptr);
        EXPECT_TRUE(parser.parse(QString::fromStdString(example))) << example;
        if (const HSharedPtr tree = parser.getCommandIntent())
            shown.insert(int(tree->getInt("command_index")));
    }
    // Some of each: the SET examples and a command with its parameter.
    for (const char *wanted : {"-set mode=ondemand", "-configure options=BIOS,LOCALSTORAGE"})
        EXPECT_TRUE(std::find(examples.begin(), examples.end(), wanted) != examples.end()) << wanted;
    // Every keyword a command line may run is shown; REGISTER, START and STOP are refused.
    CCommandLineParser table(nullptr);
    for (auto it = table.commandTable().cbegin(); it != table.commandTable().cend(); ++it) {
        if (it.value() == 9 || it.value() == 13 || it.value() == 14)
            continue;
        EXPECT_EQ(shown.count(it.value()), 1u) << it.key().toStdString() << " is not in the help text";
    }
}

// What the help shows as required is: the same commands without it are refused.
TEST(HelpText, ParametersShownAsRequiredAreRequired)
{
    const std::string help = zuvtest::readFile(zuvtest::sourceDir() + "/data/OnDemandHelp.txt");
    for (const char *bare : {"-configure", "-importkeys", "-importconfig", "-addcertificate"}) {
        EXPECT_EQ(help.find(std::string("  ") + bare + "  "), std::string::npos) << bare << " shown without its parameter";
        CCommandLineParser parser(nullptr);
        EXPECT_FALSE(parser.parse(bare)) << bare;
    }
    // The mode values the help offers are the rule's, no more.
    CCommandLineParser parser(nullptr);
    EXPECT_FALSE(parser.parse("-set mode=disabled"));
    EXPECT_EQ(help.find("disabled"), std::string::npos);
}

} // namespace
