// labels: unit
// XML forms of records: the writers checked by xmllint and against golden text,
// the plain reader on report files as the update manager writes them, the typed
// round trip of every member kind and the auto-typed reader.
#include "hintent.h"
#include "testrecords.h"

#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Fill = std::function<void(CHIntent &)>;

// Builds a record with a single string member, for use as a nested object or list item. Its class
// name shows in the typed form; the plain form uses the member name as the element instead, so X
// and Y below both come out as Component.
HSharedPtr named(const QString &className, const char *member, const QString &text)
{
    HSharedPtr record(new CHIntent(className));
    record->setString(member, text);
    return record;
}

// Judges well-formedness by the exit status of xmllint. The text carries no XML declaration, so it
// has to be written as UTF-8, the encoding a parser assumes without one.
bool xmllintAccepts(const QString &text)
{
    zuvtest::TempDir dir;
    const std::string file = dir.file("doc.xml");
    zuvtest::writeFile(file, text.toUtf8().toStdString());
    return zuvtest::runShell("xmllint --noout " + file + " 2>&1") == 0;
}

// Writes the bytes unchanged, which lets a test choose its own encoding. The directory lives no
// longer than this call, so the tree returned must not depend on the file.
HSharedPtr loadText(const std::string &content)
{
    zuvtest::TempDir dir;
    const std::string file = dir.file("report.xml");
    zuvtest::writeFile(file, content);
    return CHIntent::loadXMLFile(QString::fromStdString(file));
}

// ---- Writers ----

TEST(XmlWriter, PlainFormattingIsTheStreamWritersWithIndentTwo)
{
    CHIntent map("ComponentMap");
    map.setHIntentList("Component",
                       {named("X", "Name", "a.rpm"), named("Y", "Name", "b & <c>")}, false);
    map.resetSystemMembers();
    // The text opens with a line break and ends without one, and nested levels are indented by two
    // spaces.
    EXPECT_EQ(map.toXMLString(true), "\n<ComponentMap>\n"
                                     "  <Component>\n    <Name>a.rpm</Name>\n  </Component>\n"
                                     "  <Component>\n    <Name>b &amp; &lt;c&gt;</Name>\n  </Component>\n"
                                     "</ComponentMap>");
}

TEST(XmlWriter, PlainFormOfEachKind)
{
    CHIntent record("R");
    // The suffix "__attr" makes a member an attribute and is cut from its name. With nothing else
    // to write the element closes itself.
    record.setString("v__attr", "5\"");
    EXPECT_EQ(record.toXMLString(true), "\n<R v=\"5&quot;\"/>");
    record.clear();
    record.setClassName("R");
    // List strings are written as CDATA. Since "]]>" would end the section early, it is split
    // across two: the first holds "a]]" and the second ">b".
    record.setStringList("s", {"a]]>b"});
    EXPECT_EQ(record.toXMLString(true), "\n<R>\n  <s><![CDATA[a]]]]><![CDATA[>b]]></s>\n</R>");
    record.clear();
    record.setClassName("R");
    // Doubles are written with six significant digits, so 1234567 becomes 1.23457e+06 while 0.5
    // stays as it is.
    record.setDoubleList("d", {1234567.0, 0.5});
    EXPECT_EQ(record.toXMLString(true), "\n<R>\n  <d>1.23457e+06</d>\n  <d>0.5</d>\n</R>");
    record.clear();
    record.setClassName("R");
    // A member named after the class plus "__value" is the element's own text, not a child
    // element.
    record.setString("R__value", "text");
    record.setHIntent("n", named("N", "e", ""), false);
    const QString mixed = record.toXMLString(true);
    // The order of the two members is not fixed, so both outcomes are accepted. They differ in
    // layout as well, because the stream writer adds no line break straight after text.
    EXPECT_TRUE(mixed == "\n<R>text<n>\n    <e></e>\n  </n>\n</R>"
                || mixed == "\n<R>\n  <n>\n    <e></e>\n  </n>text</R>")
        << mixed.toStdString();
}

TEST(XmlWriter, TypedFormattingAndKindNames)
{
    CHIntent record("CZUVData");
    record.setBool("b", true);
    // In the typed form the element names are fixed; class, member name and kind travel as
    // attributes. This is what lets the typed reader rebuild the kinds that the plain form loses.
    EXPECT_EQ(record.toXMLString(false),
              "\n<CHIntent CType=\"CZUVData\">\n  <Member Name=\"b\" Type=\"Bool\">True</Member>\n"
              "</CHIntent>");
    record.clear();
    record.setClassName("C");
    record.setIntList("i", {3, -4});
    EXPECT_EQ(record.toXMLString(false),
              "\n<CHIntent CType=\"C\">\n  <Member Name=\"i\" Type=\"IntList\">\n"
              "    <qlonglong>3</qlonglong>\n    <qlonglong>-4</qlonglong>\n  </Member>\n"
              "</CHIntent>");
}

// One member kind for the well-formedness test: fill puts it into an empty record of class R, and
// label names the case.
struct KindCase
{
    const char *label;
    Fill fill;
};

// Makes googletest print the label when a case fails, not the raw bytes of the struct.
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.label; }

// The strings hold what breaks naive writers: markup, "]]>", quotes, line breaks and a non-ASCII
// letter. "R__value" works as element text because the record's class is R. In the last case the
// CTestData is gone once fill returns, before the record is written, so the record must not go on
// pointing at it.
const KindCase kKinds[] = {
    {"longlong", [](CHIntent &r) { r.setLongLong("m", -9); }},
    {"double", [](CHIntent &r) { r.setDouble("m", 1e-7); }},
    {"bool", [](CHIntent &r) { r.setBool("m", false); }},
    {"string with markup", [](CHIntent &r) { r.setString("m", "<a href=\"x\">&amp;</a> ]]> \xC3\xA9"); }},
    {"attribute with line break", [](CHIntent &r) { r.setString("m__attr", "a\nb\t\"<&"); }},
    {"value text", [](CHIntent &r) { r.setString("R__value", "x < y"); }},
    {"string list", [](CHIntent &r) { r.setStringList("m", {"]]>", "", "z"}); }},
    {"int list", [](CHIntent &r) { r.setIntList("m", {1, 2}); }},
    {"double list", [](CHIntent &r) { r.setDoubleList("m", {0.25}); }},
    {"bool list", [](CHIntent &r) { r.setBoolList("m", {true}); }},
    {"nested object", [](CHIntent &r) { r.setHIntent("m", named("N", "x", "1"), false); }},
    {"object list", [](CHIntent &r) {
         r.setHIntentList("m", {named("N", "x", "1"), named("N", "x", "2")}, false);
     }},
    {"registered record", [](CHIntent &r) { CTestData data; r.setHIntent("m", &data, false); }},
};

class XmlWellFormedTest : public testing::TestWithParam<KindCase>
{
};

TEST_P(XmlWellFormedTest, XmllintAcceptsBothForms)
{
    CHIntent record("R");
    record.resetSystemMembers();
    GetParam().fill(record);
    // xmllint proves the syntax and nothing about content, which the golden texts and the round
    // trips cover.
    for (bool plain : {true, false}) {
        const QString text = record.toXMLString(plain);
        EXPECT_TRUE(xmllintAccepts(text)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, XmlWellFormedTest, testing::ValuesIn(kKinds));

// ---- Typed round trip ----

void expectSameMembers(const CHIntent &expected, const CHIntent &actual)
{
    // Compares two records down through nested objects and lists. A failed ASSERT leaves just the
    // current call, so the comparison of sibling members goes on in the caller.
    EXPECT_EQ(actual.getClassName(), expected.getClassName());
    QStringList names = expected.getMemberNames();
    // Names are sorted because member order is not part of what a round trip has to keep.
    QStringList actualNames = actual.getMemberNames();
    names.sort();
    actualNames.sort();
    ASSERT_EQ(actualNames, names) << expected.getClassName().toStdString();
    for (const QString &name : names) {
        const int type = expected.getMemberType(name);
        // The kind is settled before the values are read, because the getter used below is chosen
        // from the expected record's kind.
        ASSERT_EQ(actual.getMemberType(name), type) << name.toStdString();
        if (type == g_hsharedPtrTypeId) {
            expectSameMembers(*expected.getHIntent(name), *actual.getHIntent(name));
        } else if (type == g_hintentListTypeId) {
            const HIntentList a = expected.getHIntentList(name);
            const HIntentList b = actual.getHIntentList(name);
            // The sizes must agree before the loop, which indexes both lists with the same i.
            ASSERT_EQ(a.size(), b.size());
            for (int i = 0; i < a.size(); ++i)
                expectSameMembers(*a.at(i), *b.at(i));
        } else if (type == g_intListTypeId) {
            EXPECT_EQ(actual.getIntList(name), expected.getIntList(name)) << name.toStdString();
        } else if (type == g_doubleListTypeId) {
            EXPECT_EQ(actual.getDoubleList(name), expected.getDoubleList(name)) << name.toStdString();
        } else if (type == g_boolListTypeId) {
            EXPECT_EQ(actual.getBoolList(name), expected.getBoolList(name)) << name.toStdString();
        } else {
            // Numbers, bools, strings and string lists are compared as QVariants; the project's
            // own list and pointer types are read through their getters above.
            EXPECT_EQ(*actual.findMember(name), *expected.findMember(name)) << name.toStdString();
        }
    }
}

TEST(XmlTyped, RoundTripOfEveryKindKeepsClassesAndKinds)
{
    // The values sit at the edges of each kind: negative numbers, the largest 64-bit integer, an
    // empty list string and "]]>". The doubles all fit into six digits, since anything longer
    // would not come back equal.
    CTestData data;
    data.setLongLong("PollingIntervalInMinutes", -7);
    data.setBool("Enabled", false);
    data.setDouble("Ratio", 0.125);
    data.setString("Mode", "a <b> & ]]> \xC3\xA9");
    data.setStringList("Tags", {"x", "]]>", ""});
    data.setIntList("Counts", {1, -2, 9223372036854775807LL});
    data.setDoubleList("Weights", {0.5, 1e-5});
    data.setBoolList("Flags", {true, false});
    CTestItem item;
    item.setString("Name", "n");
    data.setHIntent("Item", &item, false);
    // The list mixes a registered class with one that is not. "Plain" has no class of its own to
    // create, yet its name must survive.
    data.setHIntentList("Items", {HSharedPtr(item.clone()), named("Plain", "k", "v")}, false);
    data.setLongLong("h_id", 12);
    // Not among the members CTestData starts with, so the reader has to add it to the new object
    // and not just fill in defaults.
    data.setString("Extra", "added");
    const QString text = data.toXMLString(false);
    const HSharedPtr back = CHIntent::fromTypedXMLString(text);
    ASSERT_TRUE(back) << text.toStdString();
    // Equal class names would not be enough: the reader must create the registered C++ class
    // itself, here and for the nested item.
    EXPECT_NE(dynamic_cast<CTestData *>(back.data()), nullptr);
    expectSameMembers(data, *back);
    EXPECT_NE(dynamic_cast<CTestItem *>(back->getHIntent("Item").data()), nullptr);
}

TEST(XmlTyped, DoublesComeBackToSixDigitsAndNullObjectsStayAway)
{
    CHIntent record("R");
    // Written as 3.14159, so that shorter number is what comes back.
    record.setDouble("d", 3.14159265);
    // The member is first created with a real object and then overwritten in place with a null
    // pointer. After the round trip it is missing altogether, not present as null.
    record.setHIntent("o", named("N", "x", "1"), false);
    *record.findMember("o") = QVariant::fromValue(HSharedPtr());
    const HSharedPtr back = CHIntent::fromTypedXMLString(record.toXMLString(false));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getDouble("d"), 3.14159);
    EXPECT_FALSE(back->hasMember("o"));
}

TEST(XmlTyped, BoolTexts)
{
    // A text is true if it is "true" in any letter case or a number above zero. "yes", "-1" and
    // the empty text below are false.
    for (const char *text : {"True", "true", "TRUE", "1", "7"}) {
        const HSharedPtr r = CHIntent::fromTypedXMLString(
            QString("<CHIntent CType=\"R\"><Member Name=\"b\" Type=\"Bool\">%1</Member></CHIntent>").arg(text));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->getBool("b")) << text;
    }
    for (const char *text : {"False", "yes", "0", "-1", ""}) {
        const HSharedPtr r = CHIntent::fromTypedXMLString(
            QString("<CHIntent CType=\"R\"><Member Name=\"b\" Type=\"Bool\">%1</Member></CHIntent>").arg(text));
        ASSERT_TRUE(r);
        // A text that is not understood still yields a Bool member holding false, unlike a
        // malformed LongLong, which leaves no member.
        EXPECT_EQ(r->getMemberType("b"), QMetaType::Bool);
        EXPECT_FALSE(r->getBool("b")) << text;
    }
}

TEST(XmlTyped, ReaderRules)
{
    // A hand-written document that collects the tolerant rules: the XML declaration and comments
    // are passed over, list element names match in any letter case, and elements that do not fit
    // are skipped without failing the rest.
    const HSharedPtr r = CHIntent::fromTypedXMLString(R"(<?xml version="1.0"?>
<!-- written by hand -->
<CHIntent>
  <Member Name="n" Type="LongLong">12x</Member>
  <Member Name="d" Type="Double">2.5</Member>
  <Member Name="u" Type="Unknown">dropped</Member>
  <Member Name="l" Type="HIntentList">
    <CHIntent CType="NULL"><Member Name="z" Type="String">gone</Member></CHIntent>
    <CHIntent CType="Kept"><Member Name="z" Type="String">here</Member></CHIntent>
    <other/>
  </Member>
  <Member Name="s" Type="StringList"><STRING>a</STRING><qlonglong>1</qlonglong></Member>
  <Member Name="i" Type="IntList"><QLongLong>4</QLongLong><qlonglong>x</qlonglong></Member>
  <Member Name="o" Type="CHIntent">
    <CHIntent CType="CTestItem"><Member Name="Size" Type="String">wrong kind</Member></CHIntent>
  </Member>
  <Wrapper><Member Name="w" Type="String">inside another element</Member></Wrapper>
</CHIntent>)");
    ASSERT_TRUE(r);
    // A root without CType is accepted and named "NULL", whereas an explicit CType="NULL" yields
    // no object, both in the list and as the root below.
    EXPECT_EQ(r->getClassName(), "NULL");
    // "12x" is not read as 12: a number must parse as a whole or the member is left out.
    EXPECT_FALSE(r->hasMember("n"));
    EXPECT_EQ(r->getDouble("d"), 2.5);
    EXPECT_FALSE(r->hasMember("u"));
    // Of the three children one is marked NULL and one is a foreign element, which leaves a list
    // of one.
    ASSERT_EQ(r->getListSize("l"), 1);
    EXPECT_EQ(r->getHIntentListItem("l", 0)->getString("z"), "here");
    EXPECT_EQ(r->getStringList("s"), QStringList{"a"});
    EXPECT_EQ(r->getIntList("i"), IntList{4});
    ASSERT_TRUE(r->getHIntent("o"));
    // The text offered for Size has the String type, but CTestItem holds a long long there; it
    // still reads as 0.
    EXPECT_EQ(r->getHIntent("o")->getLongLong("Size"), 0);
    // Wrapper is no element of the format, yet the Member inside it lands in the record around it.
    EXPECT_EQ(r->getString("w"), "inside another element");
    EXPECT_FALSE(CHIntent::fromTypedXMLString(" \n "));
    EXPECT_FALSE(CHIntent::fromTypedXMLString("<CHIntent CType=\"NULL\"/>"));
    // Broken input gives null and not a half-filled record: first a document that stops inside a
    // member, then an element where a string's text belongs.
    EXPECT_FALSE(CHIntent::fromTypedXMLString("<CHIntent CType=\"R\"><Member Name=\"x\" Type=\"String\">a"));
    EXPECT_FALSE(CHIntent::fromTypedXMLString(
        "<CHIntent><Member Name=\"x\" Type=\"String\"><b/></Member></CHIntent>"));
}

// ---- Plain reader ----

struct PlainCase
{
    // A text for the plain reader with the check for its result. check receives the pointer
    // itself, so texts that must give null fit in the same table.
    const char *label;
    const char *text;
    std::function<void(const HSharedPtr &)> check;
};

void PrintTo(const PlainCase &c, std::ostream *os) { *os << c.label; }

class XmlPlainReaderTest : public testing::TestWithParam<PlainCase>
{
};

TEST_P(XmlPlainReaderTest, Reads) { GetParam().check(CHIntent::fromXMLString(GetParam().text)); }

const PlainCase kPlainCases[] = {
    {"attributes, repeated text elements and the value text",
     "<root version=\"2\">\n  <a>1</a>\n  <a>2</a>\n</root>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->getClassName(), "root");
         EXPECT_EQ(r->getString("version__attr"), "2");
         EXPECT_EQ(r->getStringList("a"), (QStringList{"1", "2"}));
         // The root's text is joined from the pieces around its children: "\n  " before the first
         // a, "\n  " between the two and "\n" at the end.
         EXPECT_EQ(r->getString("root__value"), "\n  \n  \n");
     }},
    {"repeated element with children becomes a list in document order",
     "<r><b><x>1</x></b><b><x>2</x></b><b><x>3</x></b></r>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         EXPECT_FALSE(r->hasMember("r__value"));
         ASSERT_EQ(r->getListSize("b"), 3);
         for (int i = 0; i < 3; ++i) {
             EXPECT_EQ(r->getHIntentListItem("b", i)->getClassName(), "b");
             EXPECT_EQ(r->getHIntentListItem("b", i)->getString("x"), QString::number(i + 1));
             // Each item refers back to the record that holds it through a plain pointer, which is
             // valid as long as r is alive.
             EXPECT_EQ(r->getHIntentListItem("b", i)->getParent(), r.data());
         }
     }},
    {"single element with children", "<r><b><x>1</x></b></r>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         ASSERT_EQ(r->getMemberType("b"), g_hsharedPtrTypeId);
         EXPECT_EQ(r->getHIntent("b")->getString("x"), "1");
         EXPECT_EQ(r->getHIntent("b")->getParent(), r.data());
     }},
    {"text-only root", "<c>x</c>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         // A root holding just text has no members to make a record from, so the text is put under
         // the element's name in a record called "anonymous".
         EXPECT_EQ(r->getClassName(), "anonymous");
         EXPECT_EQ(r->getString("c"), "x");
     }},
    {"empty element below the root", "<r><e/><f></f></r>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         // An element without attributes, text or children becomes an empty string, whether
         // written as <e/> or as a pair of tags.
         EXPECT_EQ(r->getMemberType("e"), QMetaType::QString);
         EXPECT_EQ(r->getString("e"), "");
         EXPECT_EQ(r->getString("f"), "");
     }},
    {"a child named like its parent does not end it", "<a><a><a>t</a></a><z>1</z></a>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         // Three elements are called a here. A reader that took the first closing a for its own
         // end would stop before z.
         EXPECT_EQ(r->getString("z"), "1");
         ASSERT_TRUE(r->getHIntent("a"));
         EXPECT_EQ(r->getHIntent("a")->getString("a"), "t");
     }},
    {"mixed repetition keeps each member's own part",
     "<r><m>t</m><m><x>1</x></m><o><x>1</x></o><o>t</o></r>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         // The first occurrence settles the kind. m starts as text, so its second occurrence adds
         // its own text, which is empty; o starts as an object, so the later text "t" adds no
         // item.
         EXPECT_EQ(r->getStringList("m"), (QStringList{"t", ""}));
         ASSERT_EQ(r->getMemberType("o"), g_hintentListTypeId);
         EXPECT_EQ(r->getListSize("o"), 1);
     }},
    {"entities, CDATA, comments and namespaces",
     "<?xml version=\"1.0\"?>\n<!-- before -->\n<n:r xmlns:n=\"urn:x\" n:k=\"v\">"
     "<n:t>a &amp; <![CDATA[<b>]]><!-- c --><?pi x?>&#233;</n:t></n:r>",
     [](const HSharedPtr &r) {
         ASSERT_TRUE(r);
         // Namespace prefixes are dropped from elements and attributes: n:r becomes r and n:k
         // becomes k__attr.
         EXPECT_EQ(r->getClassName(), "r");
         EXPECT_EQ(r->getString("k__attr"), "v");
         // The comment and the processing instruction do not split the text: "a & ", "<b>" and the
         // letter from &#233; are joined into one string.
         EXPECT_EQ(r->getString("t"), QString::fromUtf8("a & <b>\xC3\xA9"));
     }},
    {"cut off", "<r><a>1</a><a>2</a><b>", [](const HSharedPtr &r) { EXPECT_FALSE(r); }},
    {"malformed", "<r><a></b></r>", [](const HSharedPtr &r) { EXPECT_FALSE(r); }},
    {"text before the root", "junk<r/>", [](const HSharedPtr &r) { EXPECT_FALSE(r); }},
    {"empty", "", [](const HSharedPtr &r) { EXPECT_FALSE(r); }},
};

INSTANTIATE_TEST_SUITE_P(Texts, XmlPlainReaderTest, testing::ValuesIn(kPlainCases));

TEST(XmlPlain, WrittenAttributesAndListsReadBack)
{
    CHIntent record("R");
    record.setString("x__attr", "5");
    record.setStringList("one", {"only"});
    record.setStringList("two", {"a", "b"});
    record.setLongLong("n", 3);
    const HSharedPtr back = CHIntent::fromXMLString(record.toXMLString(true));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString("x__attr"), "5");
    // The plain form carries no kinds, so a list of one cannot be told from a single string. It
    // takes two equal element names to get a list back.
    EXPECT_EQ(back->getMemberType("one"), QMetaType::QString);
    EXPECT_EQ(back->getString("one"), "only");
    EXPECT_EQ(back->getStringList("two"), (QStringList{"a", "b"}));
    EXPECT_EQ(back->getString("n"), "3"); // every value is text
}

// Covers the shapes an entry can take: attributes with child elements, text next to a child, and
// attributes alone. The repeated log and component elements have to become lists.
const char kReport[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<DravReport version="3.1" date="2026-12-21">
  <Summary>
    <Result>Success</Result>
    <RebootRequired>yes</RebootRequired>
  </Summary>
  <component name="BIOS" status="installed">
    <version>U46 2.10</version>
    <log>flash started</log>
    <log>flash done &amp; verified</log>
  </component>
  <component name="NIC" status="failed">error 2<version>3.4</version></component>
  <component name="Disk" status="skipped"/>
</DravReport>
)";

TEST(XmlPlain, UpdateManagerReportLoadsIntoTheTree)
{
    const HSharedPtr report = loadText(kReport);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->getClassName(), "DravReport");
    EXPECT_EQ(report->getString("version__attr"), "3.1");
    EXPECT_EQ(report->getString("date__attr"), "2026-12-21");
    const HSharedPtr summary = report->getHIntent("Summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->getString("Result"), "Success");
    EXPECT_EQ(summary->getString("RebootRequired"), "yes");
    // Summary has just white space around its children and gets no value member from it, unlike
    // the root in the first entry of kPlainCases.
    EXPECT_FALSE(summary->hasMember("Summary__value"));
    const HIntentList components = report->getHIntentList("component");
    ASSERT_EQ(components.size(), 3);
    EXPECT_EQ(components.at(0)->getString("name__attr"), "BIOS");
    EXPECT_EQ(components.at(0)->getString("status__attr"), "installed");
    EXPECT_EQ(components.at(0)->getString("version"), "U46 2.10");
    EXPECT_EQ(components.at(0)->getStringList("log"),
              (QStringList{"flash started", "flash done & verified"}));
    EXPECT_EQ(components.at(1)->getString("name__attr"), "NIC");
    EXPECT_EQ(components.at(1)->getString("component__value"), "error 2");
    EXPECT_EQ(components.at(2)->getString("name__attr"), "Disk");
    EXPECT_FALSE(components.at(2)->hasMember("component__value"));
    // The entry for Disk has no content, but its two attributes make it a record and not an empty
    // string. Nothing beyond those two is added.
    EXPECT_EQ(components.at(2)->getMemberNames().size(), 2);
}

TEST(XmlPlain, CutOffReportGivesNull)
{
    const std::string report(kReport);
    // The cut falls after two complete components, which must not be returned as a shorter report.
    // The next cut removes the last three characters, so the closing tag of the root is itself
    // incomplete.
    const size_t cut = report.find("<component name=\"Disk\"");
    EXPECT_FALSE(loadText(report.substr(0, cut)));
    EXPECT_FALSE(loadText(report.substr(0, report.size() - 3)));
    EXPECT_FALSE(loadText(""));
}

TEST(XmlPlain, FileEncodingComesFromDeclarationOrByteOrderMark)
{
    // The byte E9 is an accented e in ISO-8859-1 but no complete character in UTF-8, so the text
    // comes out right when the declared encoding is followed.
    const HSharedPtr latin1 =
        loadText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<r><t>caf\xE9</t></r>");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->getString("t"), QString::fromUtf8("caf\xC3\xA9"));
    const QString text = QStringLiteral("<r><t>\u00e9\u20ac</t></r>");
    // Builds UTF-16 by hand: the mark FF FE announces little-endian order, so the low byte goes
    // first and the euro sign 20AC is stored as AC 20. Every ASCII character brings a zero byte,
    // which means the content has to be carried with its length.
    std::string utf16("\xFF\xFE", 2);
    for (QChar c : text) {
        utf16 += static_cast<char>(c.unicode() & 0xFF);
        utf16 += static_cast<char>(c.unicode() >> 8);
    }
    const HSharedPtr wide = loadText(utf16);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->getString("t"), QStringLiteral("\u00e9\u20ac"));
    EXPECT_FALSE(CHIntent::loadXMLFile(""));
    EXPECT_FALSE(CHIntent::loadXMLFile("/nonexistent/report.xml"));
}

TEST(XmlPlain, DeepNestingIsRefusedNotFollowed)
{
    // Deep enough to exhaust the stack of a reader that calls itself for each level without a
    // limit. Each of the three readers has to return null, and the test process has to survive the
    // call.
    const int depth = 200000;
    QString text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    EXPECT_FALSE(CHIntent::fromXMLString(text));
    EXPECT_FALSE(CHIntent::fromAutoTypedXMLString(text));
    QString typed;
    for (int i = 0; i < depth; ++i)
        typed += "<CHIntent CType=\"R\"><Member Name=\"m\" Type=\"CHIntent\">";
    EXPECT_FALSE(CHIntent::fromTypedXMLString(typed));
}

TEST(XmlPlain, ElementReaderWithAGivenName)
{
    QXmlStreamReader reader("<outer><inner><v>1</v></inner></outer>");
    // The element reader expects to stand on the start tag of the element it is to read, so the
    // stream is moved there first.
    while (!reader.isStartElement() || reader.name() != QLatin1String("inner"))
        reader.readNext();
    QString name;
    HSharedPtr parent(new CHIntent("P"));
    bool ended = false;
    // With a name and a parent given, the new record is returned and also stored in the parent
    // under that name. The flag must still be false after a complete element.
    const HSharedPtr inner = CHIntent::readPlainXMLElement(reader, name = "inner", parent, &ended);
    EXPECT_FALSE(ended);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getString("v"), "1");
    EXPECT_EQ(parent->getHIntent("inner")->getString("v"), "1");
}

// ---- Auto-typed reader ----

TEST(XmlAutoTyped, ConvertsIntoTheKindsOfRegisteredDefaults)
{
    // The root's element name selects the registered class, and each text is converted to the kind
    // that class holds for the member. Attributes are ignored in this form.
    const HSharedPtr r = CHIntent::fromAutoTypedXMLString(R"(<CTestData a="ignored">
  <PollingIntervalInMinutes>15</PollingIntervalInMinutes>
  <Enabled>0</Enabled>
  <Ratio>0.75</Ratio>
  <Mode>manual</Mode>
  <Counts>4</Counts><Counts>x</Counts><Counts>5</Counts>
  <Weights>0.5</Weights>
  <Flags>1</Flags><Flags>true</Flags><Flags>0</Flags>
  <Tags>t</Tags>
  <CTestItem><Size>9</Size><Name>first</Name><Name>second</Name></CTestItem>
  <New>text</New>
</CTestData>)");
    ASSERT_TRUE(r);
    EXPECT_NE(dynamic_cast<CTestData *>(r.data()), nullptr);
    EXPECT_FALSE(r->hasMember("a__attr"));
    EXPECT_EQ(r->getLongLong("PollingIntervalInMinutes"), 15);
    EXPECT_FALSE(r->getBool("Enabled"));
    EXPECT_EQ(r->getDouble("Ratio"), 0.75);
    // Mode already holds the default "auto", so the text counts as a second value and the string
    // turns into a list. Name in the nested item does the same with its empty default.
    EXPECT_EQ(r->getStringList("Mode"), (QStringList{"auto", "manual"}));
    // "x" is no number and is passed over, leaving 4 and 5.
    EXPECT_EQ(r->getIntList("Counts"), (IntList{4, 5}));
    EXPECT_EQ(r->getDoubleList("Weights"), DoubleList{0.5});
    // Three texts give two values here, so a list can end up shorter than the number of its
    // elements.
    EXPECT_EQ(r->getBoolList("Flags"), (BoolList{true, false}));
    EXPECT_EQ(r->getStringList("Tags"), QStringList{"t"});
    EXPECT_EQ(r->getString("New"), "text");
    // The item is stored under its element name, which is also the registered class it is created
    // from, so Size is converted to a number.
    const HSharedPtr item = r->getHIntent("CTestItem");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getClassName(), "CTestItem");
    EXPECT_EQ(item->getLongLong("Size"), 9);
    EXPECT_EQ(item->getStringList("Name"), (QStringList{"", "first", "second"}));
}

TEST(XmlAutoTyped, KeepsOnlyTheLastPieceOfText)
{
    const HSharedPtr r = CHIntent::fromAutoTypedXMLString("<r><t>a<!-- c -->b</t></r>");
    ASSERT_TRUE(r);
    // The comment splits the text into "a" and "b", and the later piece replaces the earlier one.
    // The plain reader joins such pieces instead.
    EXPECT_EQ(r->getString("t"), "b");
    EXPECT_FALSE(CHIntent::fromAutoTypedXMLString(""));
    EXPECT_FALSE(CHIntent::fromAutoTypedXMLString("<r><t>"));
}

} // namespace
