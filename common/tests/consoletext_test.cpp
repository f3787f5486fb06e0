// labels: unit
// Values from outside put into printed texts: every control character but tab
// as \xHH, the agent's own line breaks kept where asked.
#include "consoletext.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase
{
    const char *name;
    std::string value; // UTF-8
    const char *escaped;
    const char *keepingLines;
};
void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

class ConsoleTextEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(ConsoleTextEscape, ShowsControlCharactersAsCodes)
{
    const QString value = QString::fromUtf8(GetParam().value.data(), int(GetParam().value.size()));
    EXPECT_EQ(CConsoleText::escaped(value).toStdString(), GetParam().escaped);
    EXPECT_EQ(CConsoleText::escapedKeepingLines(value).toStdString(), GetParam().keepingLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleTextEscape,
    testing::Values(
        EscapeCase{"PlainTextAsItIs", "https://depot/vrk.iso caf\xc3\xa9", "https://depot/vrk.iso caf\xc3\xa9",
                   "https://depot/vrk.iso caf\xc3\xa9"},
        EscapeCase{"Empty", "", "", ""},
        EscapeCase{"TabKept", "a\tb", "a\tb", "a\tb"},
        EscapeCase{"EscBelCarriageReturn", "x\x1b[2J\a\ry", "x\\x1B[2J\\x07\\x0Dy", "x\\x1B[2J\\x07\\x0Dy"},
        EscapeCase{"LineFeedOnlyWhereLinesStay", "one\ntwo\n", "one\\x0Atwo\\x0A", "one\ntwo\n"},
        EscapeCase{"NulAndUnitSeparator", std::string("a\0b\x1f", 4), "a\\x00b\\x1F", "a\\x00b\\x1F"},
        EscapeCase{"Delete", "a\x7f", "a\\x7F", "a\\x7F"},
        EscapeCase{"EightBitControls", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\x80\\x9B\\x9F\xc2\xa0",
                   "\\x80\\x9B\\x9F\xc2\xa0"},
        EscapeCase{"BackslashAsItIs", "C:\\x1B", "C:\\x1B", "C:\\x1B"}),
    [](const testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

} // namespace
