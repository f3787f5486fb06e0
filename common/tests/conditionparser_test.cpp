// labels: unit
#include "conditionparser.h"

#include "support/capture.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a condition, the text the parser should return for it and what it should
// print meanwhile. A refused row pairs an empty output with a message ending in a newline; an
// accepted row expects nothing printed.
struct ParseCase
{
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char *label;
    const char *input;
    const char *output;  // the normalised text; empty when the condition is refused
    const char *printed; // what goes to standard output
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase; without it a failure would show the struct's raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.label; }

class ConditionParserTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ConditionParserTest, NormalisesOrReports)
{
    const ParseCase &c = GetParam();
    // Must exist before parse() runs, as the messages are printed during parsing.
    zuvtest::OutputCapture capture(1);
    const QString output = CConditionParser(QString::fromUtf8(c.input)).parse();
    EXPECT_EQ(capture.finish(), c.printed);
    // QString compares null and empty as equal, so a refused row passes with either.
    EXPECT_EQ(output, QString::fromUtf8(c.output));
}

// Accepted rows join identifier, operator and value with |$|. In spec_example "and" becomes AND
// while "like" keeps its case, and {x y} turns into a quoted "x%20y". Messages quote the input
// from where parsing stopped, which can be inside a word: "(a = 1)AND b = 2" reports "D b = 2".
INSTANTIATE_TEST_SUITE_P(
    Grammar, ConditionParserTest,
    testing::Values(
        ParseCase{"no_blanks", "a=1", "a|$|=|$|1", ""},
        ParseCase{"not_equal", "a <> 1", "a|$|<>|$|1", ""},
        ParseCase{"bang_equal", "a != b.c", "a|$|!=|$|b.c", ""},
        ParseCase{"double_equal", "a == 1", "a|$|==|$|1", ""},
        ParseCase{"less_and_greater", "a<1 or b>=2", "a|$|<|$|1 OR b|$|>=|$|2", ""},
        ParseCase{"like_braced", "x LIKE {a b}", "x|$|LIKE|$|\"a%20b\"", ""},
        ParseCase{"tab_kept_in_braces", "x = {a\tb c}", "x|$|=|$|\"a\tb%20c\"", ""},
        ParseCase{"spec_example", "(a = 1) and b like {x y}",
                  "( a|$|=|$|1 ) AND b|$|like|$|\"x%20y\"", ""},
        ParseCase{"grouped", "(a = 1) AND b = 2", "( a|$|=|$|1 ) AND b|$|=|$|2", ""},
        ParseCase{"nested_groups", " ((a = 1) OR (b=2)) ", "( ( a|$|=|$|1 ) OR ( b|$|=|$|2 ) )", ""},
        ParseCase{"no_space_before_and", "(a = 1)AND b = 2", "",
                  "Error parsing, expecting a space at D b = 2\n"},
        ParseCase{"no_space_after_or", "a = 1 OR(b = 2)", "",
                  "Error parsing, expecting a space at R(b = 2)\n"},
        ParseCase{"extra_close", "a = 1 )", "", "Error parsing, additional parenthese  )\n"},
        ParseCase{"missing_close", "((a = 1)", "", "Error parsing, expecting a ) at )\n"},
        ParseCase{"empty_braces", "a = {}", "", "Error parsing ident/value at {}\n"},
        ParseCase{"unterminated_braces", "a = {abc", "", "Error parsing ident/value at c\n"},
        ParseCase{"xor", "a = 1 XOR b = 2", "", "Error parsing string operator at  XOR b = 2\n"},
        ParseCase{"half_and", "a = 1 AN b = 2", "", "Error parsing string operator at N b = 2\n"},
        ParseCase{"empty", "", "", "Error parsing ident at \n"},
        ParseCase{"no_identifier", "= 1", "", "Error parsing ident at = 1\n"},
        ParseCase{"no_operator", "a 1", "", "Error parsing operator at  1\n"},
        ParseCase{"partial_like", "a lik 1", "", "Error parsing operator at k 1\n"},
        ParseCase{"quote_not_a_value", "a = 'x'", "", "Error parsing ident/value at  'x'\n"},
        ParseCase{"injection_in_identifier", "a;DROP = 1", "",
                  "Error parsing operator at a;DROP = 1\n"}),
    [](const testing::TestParamInfo<ParseCase> &info) { return info.param.label; });

} // namespace
