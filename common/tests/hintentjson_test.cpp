// labels: unit
// JSON form of records: the writer checked by independent parsers, round trips
// per member kind, and the reader's rules for numbers, arrays and nulls.
#include "hintent.h"
#include "testrecords.h"

#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <json/json.h>

#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

using Fill = std::function<void(CHIntent &)>;

// The class name "Child" never shows up in the JSON text. A record read back from that text is
// named after the member that held it, so tests can tell the original from the copy by class name.
HSharedPtr child(const char *member, qlonglong value)
{
    HSharedPtr record(new CHIntent("Child"));
    record->setLongLong(member, value);
    return record;
}

// ---- Writer output read by jq and python's json module ----

struct WriterCase
{
    const char *label;
    // Runs on a freshly constructed, nameless record, so the expected text holds just what this
    // function sets.
    Fill fill;
    const char *jqCompact; // `jq -cS .` of the written text (keys sorted)
};

// GoogleTest finds this function by argument-dependent lookup and prints the label for a failing
// case, where it would otherwise dump the bytes of the struct.
void PrintTo(const WriterCase &c, std::ostream *os) { *os << c.label; }

class WriterTest : public testing::TestWithParam<WriterCase>
{
};

// Each case goes through a real file and two outside programs, so a mistake shared by this
// library's writer and reader can't hide. The check for spaces covers the whole text, values
// included, so no case may put a space into a string or a member name.
TEST_P(WriterTest, IndependentParsersReadTheText)
{
    CHIntent record;
    GetParam().fill(record);
    record.resetSystemMembers(); // never written
    const QString text = record.toJSONString();
    EXPECT_FALSE(text.contains(' ')) << text.toStdString();
    zuvtest::TempDir dir;
    const std::string file = dir.file("doc.json");
    zuvtest::writeFile(file, text.toUtf8().toStdString());
    std::string jq;
    // This is an assertion because comparing jq's output means nothing once jq has refused the
    // text. Sorting the keys makes the result independent of the order in which the record hands
    // out its members.
    ASSERT_EQ(zuvtest::runShell("jq -cS . " + file, &jq), 0) << text.toStdString();
    // jq ends its output with a newline, which the expected texts in the table leave out.
    EXPECT_EQ(jq, std::string(GetParam().jqCompact) + "\n") << text.toStdString();
    // Only the exit status counts here, as the pretty-printed output goes to /dev/null.
    EXPECT_EQ(zuvtest::runShell("/usr/bin/python3 -m json.tool " + file + " >/dev/null"), 0)
        << text.toStdString();
}

// The expected texts are what jq prints, not what the writer wrote. For example, 1234567.0 is
// written with six significant digits as 1.23457e+06, and jq prints that number as 1234570.
// Likewise 2.0 comes out as 2. A string escaped one way by the writer and another way by jq would
// still match, as long as both mean the same characters.
const WriterCase kWriterCases[] = {
    {"longlong", [](CHIntent &r) { r.setLongLong("m", -2147483648LL); }, R"({"m":-2147483648})"},
    {"double six digits", [](CHIntent &r) { r.setDouble("m", 0.1234567); }, R"({"m":0.123457})"},
    {"double exponent", [](CHIntent &r) { r.setDouble("m", 1e-5); }, R"({"m":1e-05})"},
    {"double not a number", [](CHIntent &r) { r.setDouble("m", std::nan("")); }, R"({"m":null})"},
    {"double infinite",
     [](CHIntent &r) { r.setDouble("m", std::numeric_limits<double>::infinity()); },
     R"({"m":null})"},
    {"bool", [](CHIntent &r) { r.setBool("m", false); }, R"({"m":false})"},
    {"string escapes", [](CHIntent &r) { r.setString("m", "a\\b\"c\nd\re\tf\bg\fh/"); },
     R"({"m":"a\\b\"c\nd\re\tf\bg\fh/"})"},
    {"string other controls",
     [](CHIntent &r) { r.setString("m", QString("x") + QChar(1) + QChar(0x1f) + QChar(0)); },
     R"({"m":"x\u0001\u001f\u0000"})"},
    {"string non-ASCII", [](CHIntent &r) { r.setString("m", QString::fromUtf8("caf\xC3\xA9\xE2\x82\xAC")); },
     "{\"m\":\"caf\xC3\xA9\xE2\x82\xAC\"}"},
    {"string NULL", [](CHIntent &r) { r.setString("m", "NULL"); }, R"({"m":null})"},
    {"member name escaped", [](CHIntent &r) { r.setLongLong("a\"b\\c\n", 1); },
     R"({"a\"b\\c\n":1})"},
    {"string list", [](CHIntent &r) { r.setStringList("m", {"a", "null", "\"q\""}); },
     R"({"m":["a","null","\"q\""]})"},
    {"empty string list", [](CHIntent &r) { r.setStringList("m", {}); }, R"({"m":[]})"},
    {"int list", [](CHIntent &r) { r.setIntList("m", {1, -2}); }, R"({"m":[1,-2]})"},
    {"double list", [](CHIntent &r) { r.setDoubleList("m", {0.5, 2.0, 1234567.0}); },
     R"({"m":[0.5,2,1234570]})"},
    {"bool list", [](CHIntent &r) { r.setBoolList("m", {true, false}); }, R"({"m":[true,false]})"},
    {"nested object", [](CHIntent &r) { r.setHIntent("m", child("x", 1), false); },
     R"({"m":{"x":1}})"},
    {"nested object without system members",
     [](CHIntent &r) {
         // Size is never set here, so the 0 in the expected text is the class's own default, which
         // is written like any other data member. The item is gone when the lambda returns, before
         // the text is made, so the record can't depend on this local object.
         CTestItem item;
         item.setString("Name", "n");
         r.setHIntent("m", &item, false);
     },
     R"({"m":{"Name":"n","Size":0}})"},
    {"object list skips nulls",
     [](CHIntent &r) {
         r.setHIntentList("m", {child("x", 1)}, false);
         // A null element can only get in through the stored list itself.
         HIntentList list = r.getHIntentList("m");
         // The stored list becomes null, x, null, y. A null at the front and one in the middle
         // check that skipping an element leaves neither a leading comma nor a doubled one.
         list.prepend(HSharedPtr());
         list.append(HSharedPtr());
         list.append(child("y", 2));
         *r.findMember("m") = QVariant::fromValue(list);
     },
     R"({"m":[{"x":1},{"y":2}]})"},
    {"empty object list", [](CHIntent &r) { r.setHIntentList("m", {}, false); }, R"({"m":[]})"},
    {"null nested object leaves no entry",
     [](CHIntent &r) {
         // Two of the three members hold nothing that can be written: "a" keeps its name but has
         // an invalid variant, and "b" has a null pointer. Only "c" remains, and it must come out
         // without a stray comma, whichever order the members are visited in.
         r.setLongLong("a", 1);
         r.findMember("a")->clear();
         r.setHIntent("b", child("x", 1), false);
         *r.findMember("b") = QVariant::fromValue(HSharedPtr());
         r.setString("c", "z");
     },
     R"({"c":"z"})"},
    {"empty object", [](CHIntent &) {}, R"({})"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, WriterTest, testing::ValuesIn(kWriterCases));

// A class whose constructor reads a text of its own, as a class with shipped
// defaults may: a record of it read from a text must not disturb that read.
class CTestReadingDefaults : public CHIntentInheritor
{
public:
    // Reads JSON while an outer read may be in progress, because newInstance() runs this
    // constructor. The inner text uses the names zz, yy and xx, none of which occur in the outer
    // text, so a mix-up of names would show.
    CTestReadingDefaults()
    {
        setClassName("CTestReadingDefaults");
        const HSharedPtr defaults = CHIntent::fromJSONString(R"({"zz": 1, "yy": {"xx": 2}})");
        // The -1 marks an inner read that gave no record; the test below expects 1, the value of
        // zz.
        setLongLong("Default", defaults ? defaults->getLongLong("zz") : -1);
    }
    // A defaulted copy doesn't run the constructor body above, so clone() reads no text, while
    // newInstance() does.
    CTestReadingDefaults(const CTestReadingDefaults &other) = default;
    CHIntent *clone() const override { return new CTestReadingDefaults(*this); }
    CHIntent *newInstance() const override { return new CTestReadingDefaults(); }
};

// Defined before the registration that is handed it, since objects in one source file are
// initialised from top to bottom. The registration itself runs during that initialisation, before
// any test starts.
HSharedPtr s_readingDefaults;
const bool s_readingDefaultsRegistered =
    registerHIntentPrototype<CTestReadingDefaults>(s_readingDefaults, "CTestReadingDefaults");

// The class name occurs at two depths, once with another member after it and once as the last
// member inside "after". In both places the constructor's own read falls between the reading of
// the outer name and the reading of the members below it.
TEST(JsonReader, AConstructorReadingATextKeepsTheOuterNames)
{
    const HSharedPtr read = CHIntent::fromJSONString(
        R"({"CTestReadingDefaults": {"k": 3}, "after": {"CTestReadingDefaults": {"m": 4}}})");
    ASSERT_TRUE(read);
    // The two names are CTestReadingDefaults and after. If the inner read had overwritten the
    // outer names, one would be missing or changed.
    EXPECT_EQ(read->getMemberNames().size(), 2);
    const HSharedPtr first = read->getHIntent("CTestReadingDefaults");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getLongLong("k"), 3);
    // This member isn't in the outer text. Its value 1 shows that the constructor ran and that its
    // own read also succeeded in the middle of the outer one.
    EXPECT_EQ(first->getLongLong("Default"), 1);
    ASSERT_TRUE(read->getHIntent("after"));
    const HSharedPtr second = read->getHIntent("after")->getHIntent("CTestReadingDefaults");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getLongLong("m"), 4);
}

// Elements read one after another keep their own names, where a name at the
// same place in the element before was another of the same length, and
// records at other depths name their members apart.
TEST(JsonReader, EachElementKeepsItsOwnNames)
{
    const HSharedPtr read = CHIntent::fromJSONString(QString::fromUtf8(
        R"({"List": [{"ab": 1, "cd": 2}, {"ab": 1, "ce": 2}, {"xy": {"ab": 3, "q\u00e9": 4}}, {"ab": 5}]})"));
    ASSERT_TRUE(read);
    QStringList names;
    for (const HSharedPtr &element : read->getHIntentList("List")) {
        QStringList mine = element->getMemberNames();
        // Sorting removes any dependence on the order in which the names are handed out.
        mine.sort();
        names.append(mine.join(QLatin1Char(',')));
    }
    EXPECT_EQ(names, (QStringList{"ab,cd", "ab,ce", "xy", "ab"}));
    const HSharedPtr nested = read->getHIntentListItem("List", 2)->getHIntent("xy");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->getLongLong("ab"), 3);
    EXPECT_EQ(nested->getLongLong(QString::fromUtf8("q\xc3\xa9")), 4);
    EXPECT_EQ(read->getHIntentListItem("List", 1)->getLongLong("ce"), 2);
}

TEST(JsonWriter, WritesDataMembersOnlyWithoutSpaces)
{
    CHIntent record("CZUVSettingsData");
    record.setString("Mode", "ondemand");
    record.setLongLong("PollingIntervalInMinutes", 5);
    // h_id counts as a system member, so it must be missing from the text even though it was given
    // a value here.
    record.setLongLong("h_id", 3);
    const QString text = record.toJSONString();
    // Both orders are accepted, since the writer promises no order of members.
    EXPECT_TRUE(text == R"({"Mode":"ondemand","PollingIntervalInMinutes":5})"
                || text == R"({"PollingIntervalInMinutes":5,"Mode":"ondemand"})")
        << text.toStdString();
    EXPECT_EQ(record.serializeJSON(), text);
}

// The reference values come from the printf command, so the expected texts need no upkeep by hand.
// Six significant digits decide the form: 123456 stays as it is, 999999.5 rounds up to 1e+06,
// 0.0001 stays plain and 1e-5 becomes 1e-05. Negative zero keeps its sign.
TEST(JsonWriter, DoublesMatchTheCLibraryGFormat)
{
    const std::vector<double> values = {0.0,     -0.0,     2.0,     0.1234567, 1234567.0,
                                        123456., 1e-5,     0.0001,  1e100,     -3.5e-300,
                                        999999.5, 0.5,     2.2250738585072014e-308, 1.7976931348623157e308,
                                        -42.125, 100000.0, 1e6,     3.14159265358979};
    std::string arguments;
    for (double v : values) {
        char buffer[64];
        // Seventeen significant digits are enough to recover any double exactly, so printf formats
        // the same value that the record holds. The leading space separates the arguments.
        std::snprintf(buffer, sizeof buffer, " %.17g", v);
        arguments += buffer;
    }
    std::string printed;
    // printf reuses its format for each further argument, which gives one line per value. LC_ALL=C
    // keeps the decimal separator a point.
    ASSERT_EQ(zuvtest::runShell("LC_ALL=C printf '%g\\n'" + arguments, &printed), 0);
    const QStringList expected = QString::fromStdString(printed).split('\n', Qt::SkipEmptyParts);
    // The loop below pairs values and lines by index, so a different number of lines has to stop
    // the test here.
    ASSERT_EQ(expected.size(), static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        CHIntent record;
        record.setDouble("d", values[i]);
        EXPECT_EQ(record.toJSONString(), "{\"d\":" + expected.at(static_cast<int>(i)) + "}")
            << values[i];
    }
}

TEST(JsonWriter, TextIsUtf8)
{
    CHIntent record;
    record.setString("m", QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(record.toJSONString().toUtf8(), QByteArray("{\"m\":\"\xC3\xA9\"}"));
}

TEST(JsonWriter, EscapeAppliesTheSevenEscapesOnce)
{
    // The input is two characters, a backslash and an n, and the result has three. Replacing in
    // several passes with the backslash last would double the backslashes that earlier passes had
    // just added.
    EXPECT_EQ(CHIntent::escapeJSONString("\\n"), "\\\\n");
    EXPECT_EQ(CHIntent::escapeJSONString("\"\\\b\f\n\r\t"), "\\\"\\\\\\b\\f\\n\\r\\t");
    // The delete character and the slash need no escape in JSON and pass through unchanged.
    EXPECT_EQ(CHIntent::escapeJSONString(QString(QChar(0x7f)) + "/"), QString(QChar(0x7f)) + "/");
}

// ---- Round trips per member kind ----

struct RoundTripCase
{
    const char *label;
    Fill fill;
    // Two values stand for types known only at run time: -1 for a list of records and -2 for a
    // nested record. The test body translates them, so this static table doesn't read the type id
    // variables while statics are still being initialised.
    int expectedType; // 0: the member does not come back
    QVariant expected; // compared for scalars and string lists
};

void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.label; }

class RoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

// Reading back is not an exact inverse of writing, because the text carries no kinds and no class
// names. The expected type is therefore the one the reader derives from the text, which may differ
// from the kind that was stored.
TEST_P(RoundTripTest, ReadsBackByTheKindRules)
{
    const RoundTripCase &c = GetParam();
    CHIntent record;
    record.setString("keep", "k"); // so the text is never an empty object
    c.fill(record);
    const HSharedPtr back = CHIntent::fromJSONString(record.toJSONString());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getClassName(), "anonymous");
    const int type = c.expectedType == -1 ? g_hintentListTypeId
                     : c.expectedType == -2 ? g_hsharedPtrTypeId
                                            : c.expectedType;
    ASSERT_EQ(back->getMemberType("m"), type) << record.toJSONString().toStdString();
    if (type == g_hsharedPtrTypeId) {
        // The record went in with class Child and comes back with class m, the name of its member.
        // That is why the next check compares the JSON texts and not the records themselves.
        EXPECT_EQ(back->getHIntent("m")->getClassName(), "m");
        EXPECT_EQ(back->getHIntent("m")->toJSONString(), record.getHIntent("m")->toJSONString());
        EXPECT_EQ(back->getHIntent("m")->getParent(), back.data());
    } else if (type == g_hintentListTypeId) {
        // These checks fit the contents of the one object list case in the table, x = 1 and then y
        // = 2. A further case of that type needs the same two elements or checks of its own.
        const HIntentList list = back->getHIntentList("m");
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list.at(0)->getClassName(), "m");
        EXPECT_EQ(list.at(0)->getLongLong("x"), 1);
        EXPECT_EQ(list.at(1)->getLongLong("y"), 2);
        EXPECT_EQ(list.at(1)->getParent(), back.data());
    } else if (type != 0) {
        EXPECT_EQ(*back->findMember("m"), c.expected);
    }
}

const RoundTripCase kRoundTripCases[] = {
    {"longlong", [](CHIntent &r) { r.setLongLong("m", 5); }, QMetaType::LongLong, 5LL},
    {"int32 minimum", [](CHIntent &r) { r.setLongLong("m", -2147483648LL); }, QMetaType::LongLong,
     -2147483648LL},
    {"int32 maximum", [](CHIntent &r) { r.setLongLong("m", 2147483647LL); }, QMetaType::LongLong,
     2147483647LL},
    {"int64 extremes", [](CHIntent &r) { r.setLongLong("m", std::numeric_limits<qlonglong>::min()); },
     QMetaType::LongLong, std::numeric_limits<qlonglong>::min()},
    {"whole double", [](CHIntent &r) { r.setDouble("m", 3.0); }, QMetaType::LongLong, 3LL},
    {"rounded double", [](CHIntent &r) { r.setDouble("m", 1234567.0); }, QMetaType::Double,
     1234570.0},
    {"fraction", [](CHIntent &r) { r.setDouble("m", 0.5); }, QMetaType::Double, 0.5},
    {"bool", [](CHIntent &r) { r.setBool("m", true); }, QMetaType::Bool, true},
    {"string", [](CHIntent &r) { r.setString("m", "a\\\"\n\t\x01 x"); }, QMetaType::QString,
     QString("a\\\"\n\t\x01 x")},
    {"non-ASCII string", [](CHIntent &r) { r.setString("m", QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80")); },
     QMetaType::QString, QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80")},
    {"NULL string", [](CHIntent &r) { r.setString("m", "NULL"); }, QMetaType::QString,
     QString("null")},
    {"string list", [](CHIntent &r) { r.setStringList("m", {"a", "b"}); }, QMetaType::QStringList,
     QStringList{"a", "b"}},
    {"empty string list", [](CHIntent &r) { r.setStringList("m", {}); }, QMetaType::QStringList,
     QStringList{}},
    {"bool list", [](CHIntent &r) { r.setBoolList("m", {true, false}); }, QMetaType::QStringList,
     QStringList{"true", "false"}},
    {"empty object list", [](CHIntent &r) { r.setHIntentList("m", {}, false); },
     QMetaType::QStringList, QStringList{}},
    {"nested object", [](CHIntent &r) { r.setHIntent("m", child("x", 7), false); }, -2, {}},
    {"object list", [](CHIntent &r) { r.setHIntentList("m", {child("x", 1), child("y", 2)}, false); },
     -1, {}},
    {"member name with quote", [](CHIntent &r) { r.setLongLong("q\"", 1); r.setLongLong("m", 2); },
     QMetaType::LongLong, 2LL},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTripTest, testing::ValuesIn(kRoundTripCases));

TEST(JsonRoundTrip, EscapedMemberNameComesBack)
{
    CHIntent record;
    record.setLongLong("a\"b\\\n", 1);
    const HSharedPtr back = CHIntent::fromJSONString(record.toJSONString());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getMemberNames(), QStringList{"a\"b\\\n"});
}

TEST(JsonRoundTrip, NumberListsCannotBeReadBack)
{
    // The vector type is spelled out because the two lambdas have different types, from which a
    // plain braced list can't deduce an element type.
    for (const Fill &fill : std::vector<Fill>{[](CHIntent &r) { r.setIntList("m", {1}); },
                                              [](CHIntent &r) { r.setDoubleList("m", {0.5}); }}) {
        CHIntent record;
        fill(record);
        try {
            CHIntent::fromJSONString(record.toJSONString());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            // The writer happily produces {"m":[1]}, and it is the reader that rejects it, with an
            // exception and not a null record.
            EXPECT_STREQ(e.what(), "Type is not convertible to string");
        }
    }
}

// ---- Reader ----

struct ReaderCase
{
    const char *label;
    const char *text;
    bool isNull;
    // Left empty where isNull is true. Calling an empty std::function would throw, which is why
    // the test body calls it only when there is a record.
    std::function<void(const CHIntent &)> check;
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.label; }

class ReaderTest : public testing::TestWithParam<ReaderCase>
{
};

TEST_P(ReaderTest, Reads)
{
    const HSharedPtr record = CHIntent::fromJSONString(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(record.isNull(), GetParam().isNull);
    if (record)
        GetParam().check(*record);
}

// A malformed text, a top level that isn't an object and an object without members all give a null
// record, not an exception. In an array, nulls count for neither side, and records win only when
// they outnumber the texts; the losing side is dropped.
const ReaderCase kReaderCases[] = {
    {"empty", "", true, {}},
    {"blanks", "   ", true, {}},
    {"array at the top", "[{\"a\":1}]", true, {}},
    {"string at the top", "\"x\"", true, {}},
    {"empty object", "{}", true, {}},
    {"cut off", "{\"a\":1", true, {}},
    {"number out of range", "{\"a\":1e400}", true, {}},
    {"comments and trailing text", "// c\n/* b */{\"a\":1} trailing", false,
     [](const CHIntent &r) { EXPECT_EQ(r.getLongLong("a"), 1); }},
    {"last repeated key counts", "{\"a\":1,\"a\":\"two\"}", false,
     [](const CHIntent &r) { EXPECT_EQ(r.getString("a"), "two"); }},
    {"null member", "{\"a\":null}", false,
     [](const CHIntent &r) {
         EXPECT_EQ(r.getMemberType("a"), QMetaType::QString);
         EXPECT_EQ(r.getString("a"), "null");
     }},
    {"nulls in an array are dropped", "{\"a\":[null,null]}", false,
     [](const CHIntent &r) { EXPECT_EQ(r.getStringList("a"), QStringList{}); }},
    {"more objects than texts", "{\"a\":[{\"x\":1},\"s\",null,{}]}", false,
     [](const CHIntent &r) {
         // Two objects stand against one text, so the objects win, and the empty object counts as
         // one of them. Were the null counted as a text, this would be a tie of two and two, and
         // the result would be a list of texts.
         ASSERT_EQ(r.getListSize("a"), 2);
         EXPECT_EQ(r.getMemberType("a"), g_hintentListTypeId);
         EXPECT_EQ(r.getHIntentListItem("a", 0)->getClassName(), "a");
     }},
    {"tie gives texts", "{\"a\":[{\"x\":1},\"s\"]}", false,
     [](const CHIntent &r) { EXPECT_EQ(r.getStringList("a"), QStringList{"s"}); }},
    {"booleans in an array become texts", "{\"a\":[true,\"x\",false]}", false,
     [](const CHIntent &r) { EXPECT_EQ(r.getStringList("a"), (QStringList{"true", "x", "false"})); }},
    {"int64 maximum", "{\"a\":9223372036854775807}", false,
     [](const CHIntent &r) {
         EXPECT_EQ(r.getMemberType("a"), QMetaType::LongLong);
         EXPECT_EQ(r.getLongLong("a"), std::numeric_limits<qlonglong>::max());
     }},
    {"beyond int64", "{\"a\":18446744073709551615,\"b\":99999999999999999999}", false,
     [](const CHIntent &r) {
         EXPECT_EQ(r.getMemberType("a"), QMetaType::Double);
         // Both numbers exceed the signed 64-bit range and become the nearest double, 2 to the
         // power 64 here and 1e20 for "b", instead of wrapping round or failing the read.
         EXPECT_EQ(r.getDouble("a"), 18446744073709551615.0);
         EXPECT_EQ(r.getMemberType("b"), QMetaType::Double);
         EXPECT_EQ(r.getDouble("b"), 1e20);
     }},
    {"exponent without fraction is a double", "{\"a\":1e2,\"b\":-0}", false,
     [](const CHIntent &r) {
         // The spelling decides the type, not the value: 1e2 is a whole number but has an
         // exponent, while -0 is spelled as an integer.
         EXPECT_EQ(r.getMemberType("a"), QMetaType::Double);
         EXPECT_EQ(r.getMemberType("b"), QMetaType::LongLong);
     }},
    {"escaped and embedded characters", "{\"a\":\"\\u00e9\\ud83d\\ude00 x\\u0000y\"}", false,
     [](const CHIntent &r) {
         // The surrogate pair has to become one character of four UTF-8 bytes. The null character
         // is appended separately because a C string literal passed to fromUtf8 would end there.
         EXPECT_EQ(r.getString("a"), QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80 x") + QChar(0) + "y");
     }},
    {"nested objects get the member's name", "{\"o\":{\"p\":{\"q\":true}}}", false,
     [](const CHIntent &r) {
         const HSharedPtr p = r.getHIntentByPath({"o", "p"});
         ASSERT_TRUE(p);
         EXPECT_EQ(p->getClassName(), "p");
         EXPECT_TRUE(p->getBool("q"));
         // The parent is the directly enclosing record "o", not the record at the top.
         EXPECT_EQ(p->getParent(), r.getHIntent("o").data());
     }},
    {"registered class name gives its default object",
     "{\"CTestItem\":{\"Name\":\"n\",\"Extra\":2},\"Other\":{\"Name\":\"m\"}}", false,
     [](const CHIntent &r) {
         // The member name matches a registered class, so the object starts from that class's
         // defaults: Size and h_id are present though the text has neither, and Extra is added to
         // them. "Other" matches no class and gets just the member it was given.
         const HSharedPtr item = r.getHIntent("CTestItem");
         ASSERT_TRUE(item);
         EXPECT_EQ(item->getClassName(), "CTestItem");
         EXPECT_EQ(item->getString("Name"), "n");
         EXPECT_EQ(item->getLongLong("Size"), 0);
         EXPECT_EQ(item->getLongLong("Extra"), 2);
         EXPECT_EQ(item->getLongLong("h_id"), -1);
         const HSharedPtr other = r.getHIntent("Other");
         ASSERT_TRUE(other);
         EXPECT_EQ(other->getClassName(), "Other");
         EXPECT_EQ(other->getMemberNames(), QStringList{"Name"});
     }},
};

INSTANTIATE_TEST_SUITE_P(Texts, ReaderTest, testing::ValuesIn(kReaderCases));

TEST(JsonReader, ArraysOfNumbersOrArraysThrowAnywhereInTheText)
{
    // The offending element comes alone, after a text, as an array inside an array, and deep
    // inside nested objects after a null. In each place the exception ends the whole read, so no
    // partly filled record is returned.
    for (const char *text : {"{\"a\":[1]}", "{\"a\":[\"x\",2.5]}", "{\"a\":[[\"x\"]]}",
                             "{\"o\":{\"p\":[{\"q\":[null,3]}]}}"}) {
        try {
            CHIntent::fromJSONString(text);
            ADD_FAILURE() << text << ": no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Type is not convertible to string") << text;
        }
    }
}

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The class name passed in selects CTestData, whose interval is an integer with the default 60.
// The text "soon" can't be stored there, so the default and its type stay, and the refusal doesn't
// stop the remaining members from being read.
TEST(JsonReader, SetterThatRefusesLeavesTheDefault)
{
    Json::Value value;
    ASSERT_TRUE(Json::Reader().parse(
        R"({"PollingIntervalInMinutes":"soon","Enabled":false,"Mode":"manual","New":1})", value));
    const HSharedPtr record = CHIntent::fromJSONValue(value, "CTestData");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getClassName(), "CTestData");
    EXPECT_EQ(record->getMemberType("PollingIntervalInMinutes"), QMetaType::LongLong);
    EXPECT_EQ(record->getLongLong("PollingIntervalInMinutes"), 60);
    EXPECT_FALSE(record->getBool("Enabled"));
    EXPECT_EQ(record->getString("Mode"), "manual");
    EXPECT_EQ(record->getLongLong("New"), 1);
}

TEST(JsonReader, ValueFormsAndNonObjects)
{
    Json::Value object(Json::objectValue);
    object["a"] = 1;
    // Without a class name argument the record is called anonymous, the same as the top record of
    // a text.
    const HSharedPtr anonymous = CHIntent::fromJSONValue(object);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->getClassName(), "anonymous");
    const HSharedPtr empty = CHIntent::fromJSONValue(Json::Value(Json::objectValue), "X");
    ASSERT_TRUE(empty); // only the text reader refuses an empty object
    EXPECT_TRUE(empty->getMemberNames().isEmpty());
    // A null value, an array and a plain string each give a null pointer, with or without a class
    // name.
    EXPECT_FALSE(CHIntent::fromJSONValue(Json::Value(), "X"));
    EXPECT_FALSE(CHIntent::fromJSONValue(Json::Value(Json::arrayValue)));
    EXPECT_FALSE(CHIntent::fromJSONValue(Json::Value("text")));
}

// Following 100000 levels by recursion could exhaust the stack and end the process, so the reader
// must give up and return null. Both texts have balanced brackets, which leaves the depth as the
// reason for refusing the second one; arrays and objects are tried separately.
TEST(JsonReader, DeepNestingIsRefusedNotFollowed)
{
    const int depth = 100000;
    EXPECT_FALSE(CHIntent::fromJSONString(QString(depth, '[') + QString(depth, ']')));
    QString objects;
    for (int i = 0; i < depth; ++i)
        objects += "{\"a\":";
    objects += "1" + QString(depth, '}');
    EXPECT_FALSE(CHIntent::fromJSONString(objects));
}

} // namespace
