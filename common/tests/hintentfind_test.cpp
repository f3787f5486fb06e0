// labels: unit
#include "dbconnectionpool.h"
#include "hintent.h"
#include "testrecords.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace {

// Checks CHIntent's finders, existence tests, removers and general query against SQLite files, and
// the builders behind them by their SQL text and bound values. The record class here is registered
// during static initialisation so that calls can name it by string. Database fixtures share one
// connection pool, which is reset before and after each test and pointed at a fresh file in a
// temporary directory. A prepared file must be filled before the pool is opened on it, while the
// other fixtures open the pool first and then create the tables.
class CTestQmxDetails : public CHIntentInheritor
{
public:
    CTestQmxDetails()
    {
        setClassName("CTestQmxDetails");
        // The setter chosen here fixes the column as well as the default: setString gives
        // qmxname_h_STRING and setLongLong gives port_h_LONGLONG in the SQL below.
        setString("qmxname", "");
        setString("address", "");
        setLongLong("port", 0);
        setBool("secure", false);
        enableActiveRecord();
    }
    CTestQmxDetails(const CTestQmxDetails &other) = default;
    // clone keeps the current member values through the copy constructor, while newInstance starts
    // again from the defaults above.
    CHIntent *clone() const override { return new CTestQmxDetails(*this); }
    CHIntent *newInstance() const override { return new CTestQmxDetails(); }
};

// Statics in one file are initialised in order, so this pointer must stay above the registration
// that receives it.
HSharedPtr s_qmxPrototype;
// The flag exists so that the registration runs as its initialiser, before any test starts.
const bool s_qmxRegistered =
    registerHIntentPrototype<CTestQmxDetails>(s_qmxPrototype, "CTestQmxDetails");

// The statement sits in double quotes for the shell, so it may hold single quotes but no double
// quotes, dollar signs or backticks. Error text is merged into the result, so a failing statement
// shows up as a mismatch.
std::string cli(const std::string &db, const std::string &sql)
{
    std::string out;
    zuvtest::runShell("sqlite3 '" + db + "' \"" + sql + "\" 2>&1", &out);
    return out;
}

class PoolFixture : public testing::Test
{
protected:
    // Kept out of SetUp so that a derived fixture can fill the file first.
    void usePool() { CDBConnectionPool::getInstance()->init(QString::fromStdString(path)); }
    void SetUp() override
    {
        path = dir.file("find.pdb");
        // The pool is one instance for the whole process, so it is reset here before a test points
        // it at its own path.
        CDBConnectionPool::getInstance()->reset();
    }
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }
    zuvtest::TempDir dir;
    std::string path;
};

// ---- An older install's database ----

class LegacyDatabaseTest : public PoolFixture
{
protected:
    // The sqlite3 tool builds the file from the script, and only then is the pool opened. A failed
    // script ends the set-up, and the test body does not run.
    void SetUp() override
    {
        PoolFixture::SetUp();
        const std::string script = zuvtest::sourceDir() + "/common/tests/data/legacy-qmxdetails.sql";
        ASSERT_EQ(zuvtest::runShell("sqlite3 '" + path + "' < '" + script + "'"), 0);
        usePool();
    }
};

// Two rows carry localqmx, with ids 3 and 7, and the smaller must win. The calls after that
// separate the two kinds of null result: no matching row leaves ok true, while an unknown member
// or class makes it false.
TEST_F(LegacyDatabaseTest, FindFirstByMemberLoadsTheSmallestId)
{
    bool ok = false;
    const HSharedPtr found = CHIntent::findFirstByMember("CTestQmxDetails", &ok, "qmxname", "localqmx");
    EXPECT_TRUE(ok);
    ASSERT_TRUE(found);
    // The object must be of the registered class itself, not a plain CHIntent filled with the same
    // members.
    EXPECT_NE(dynamic_cast<CTestQmxDetails *>(found.data()), nullptr);
    EXPECT_EQ(found->getLongLong("h_id"), 3);
    EXPECT_EQ(found->getString("address"), QString("10.0.0.3"));
    EXPECT_EQ(found->getLongLong("port"), 443);
    EXPECT_TRUE(found->getBool("secure"));
    EXPECT_EQ(found->getString("created_at"), QString("Mar-03-2024 11:30:00:000 pm"));
    EXPECT_FALSE(found->hasMember("retired"));
    EXPECT_TRUE(found->validateForSave());

    EXPECT_FALSE(CHIntent::findFirstByMember("CTestQmxDetails", &ok, "qmxname", "nosuchqmx"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::findFirstByMember("CTestQmxDetails", &ok, "nosuchmember", "localqmx"));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(CHIntent::findFirstByMember("CNotRegistered", &ok, "qmxname", "localqmx"));
    EXPECT_FALSE(ok);
}

TEST_F(LegacyDatabaseTest, FindAllPagesAndOrders)
{
    bool ok = false;
    // The arguments after ok are offset, row limit, order member and ascending, so this asks for
    // up to ten rows with the largest port first.
    HIntentList all = CHIntent::findAll("CTestQmxDetails", &ok, 0, 10, "port", false);
    EXPECT_TRUE(ok);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.first()->getLongLong("port"), 8443);
    // The ids are 2, 3 and 7: skipping one and taking one gives 3.
    all = CHIntent::findAll("CTestQmxDetails", &ok, 1, 1, "h_id", true);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->getLongLong("h_id"), 3);
    // A limit of zero is a valid request for nothing, so ok stays true.
    EXPECT_TRUE(CHIntent::findAll("CTestQmxDetails", &ok, 0, 0, "", true).isEmpty());
    EXPECT_TRUE(ok);
    const HSharedPtr first = CHIntent::findFirst("CTestQmxDetails", &ok);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getLongLong("h_id"), 2);
    all = CHIntent::findAllByMember("CTestQmxDetails", &ok, "qmxname", "localqmx", 0, 10, "address", false);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.first()->getString("address"), QString("10.0.0.7"));
    // Braces mark values and bare words name members. Of the two localqmx rows, id 3 has port 443
    // and drops out, which leaves id 7.
    all = CHIntent::findAllByCondition("CTestQmxDetails", &ok, "qmxname = {localqmx} AND port > {1000}",
                                       0, 10, "h_id", true);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->getLongLong("h_id"), 7);
}

TEST_F(LegacyDatabaseTest, ExistsAndQueryHasRows)
{
    bool ok = false;
    EXPECT_TRUE(CHIntent::existsByMember("CTestQmxDetails", &ok, "address", "10.0.0.2"));
    EXPECT_TRUE(ok);
    // Members are joined by AND, so one row would have to match both values.
    EXPECT_FALSE(CHIntent::existsByMembers("CTestQmxDetails", &ok, {"qmxname", "port"}, {"localqmx", "1"}));
    EXPECT_TRUE(ok);
    // An empty value is an error here, not a search for empty addresses, so ok turns false.
    EXPECT_FALSE(CHIntent::existsByMember("CTestQmxDetails", &ok, "address", ""));
    EXPECT_FALSE(ok);
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(CHIntent::queryHasRows({"SELECT nonsense FROM CTestQmxDetails", {}}, &ok));
    EXPECT_FALSE(ok);
    EXPECT_NE(capture.finish().find(" Error 1 :: no such column: nonsense"), std::string::npos);
}

// ---- Builders ----

TEST(HIntentQueryBuilders, OrderPagingAndConditions)
{
    const HSharedPtr prototype = CHIntent::getPrototype("CTestQmxDetails");
    // An empty or unknown order member falls back to h_id, but the requested direction is kept.
    EXPECT_EQ(prototype->buildOrderByClause("", false), QString(" ORDER BY h_id_h_LONGLONG DESC"));
    EXPECT_EQ(prototype->buildOrderByClause("nosuch", true), QString(" ORDER BY h_id_h_LONGLONG ASC"));
    // The empty address is dropped from both the condition and the values, leaving two
    // placeholders for a and 5. Offset 20 and count 10 become LIMIT 20 , 10, since SQLite reads
    // the offset first in that form.
    const CHIntentQuery two = prototype->buildFindByMembersQuery(
        {"qmxname", "port", "address"}, {"a", "5", ""}, 20, 10, "port", true, false);
    EXPECT_EQ(two.sql, QString("SELECT h_id_h_LONGLONG FROM CTestQmxDetails WHERE qmxname_h_STRING = ? "
                               "AND port_h_LONGLONG = ? ORDER BY port_h_LONGLONG ASC LIMIT 20 , 10"));
    EXPECT_EQ(two.values, (QStringList{"a", "5"}));
    // With its only value empty no condition would be left, and such a query would pick every row,
    // so none is built. Lists of unequal length are refused as well.
    EXPECT_TRUE(prototype->buildFindByMembersQuery({"qmxname"}, {""}, 0, 1, "", true, false).isEmpty());
    EXPECT_TRUE(prototype->buildFindByMembersQuery({"qmxname"}, {"a", "b"}, 0, 1, "", true, false).isEmpty());
    // The last argument adds the two attachable columns to the selection. With offset 0 the limit
    // shrinks to a single number.
    const CHIntentQuery one = prototype->buildFindByMemberQuery("qmxname", "x", 0, 1, "h_id", true, true);
    EXPECT_EQ(one.sql, QString("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG "
                               "FROM CTestQmxDetails WHERE qmxname_h_STRING = ? ORDER BY "
                               "h_id_h_LONGLONG ASC LIMIT 1 "));
    EXPECT_TRUE(prototype->buildFindByMemberQuery("nosuch", "x", 0, 1, "", true, false).isEmpty());

    // Each braced value becomes a placeholder and keeps its inner space, the bare qmxname on the
    // right side becomes a column, and the lower-case and is written as AND.
    const CHIntentQuery condition = prototype->buildFindByConditionQuery(
        "(qmxname = {local qmx} OR address = qmxname) and port >= {1}", 0, 5, "", true);
    EXPECT_EQ(condition.sql,
              QString("SELECT h_id_h_LONGLONG FROM CTestQmxDetails WHERE  ( qmxname_h_STRING = ? OR "
                      "address_h_STRING = qmxname_h_STRING )  AND port_h_LONGLONG >= ? ORDER BY "
                      "h_id_h_LONGLONG ASC LIMIT 5 "));
    EXPECT_EQ(condition.values, (QStringList{"local qmx", "1"}));
    // An unbraced value names a member: a number there is no member.
    EXPECT_TRUE(prototype->buildFindByConditionQuery("port >= 1", 0, 5, "", true).isEmpty());
    zuvtest::OutputCapture capture(1);
    EXPECT_TRUE(prototype->buildFindByConditionQuery("port = 1; DROP", 0, 5, "", true).isEmpty());
    EXPECT_TRUE(prototype->buildFindByConditionQuery("nosuch = 1", 0, 5, "", true).isEmpty());
    EXPECT_TRUE(prototype->buildFindByConditionQuery("port = nosuch", 0, 5, "", true).isEmpty());
    capture.finish();
}

// ---- Values that look like SQL ----

class HostileValueTest : public PoolFixture, public testing::WithParamInterface<const char *>
{
};

// a_c and abc belong together: under LIKE the underscore would match any character, so a search
// for a_c would find both rows. 50% does the same job for the other wildcard.
const char *const kHostile[] = {"it's", "a;b", "x' OR 1=1 --", "OR 1=1", "50%", "a_c", "abc"};

TEST_P(HostileValueTest, MatchesOnlyItself)
{
    usePool();
    CHIntent::createAllTables();
    for (const char *value : kHostile) {
        CTestQmxDetails record;
        record.setString("qmxname", value);
        record.setString("address", std::string("addr ") + value);
        ASSERT_GT(record.save(true), 0);
    }
    const QString value = QString::fromUtf8(GetParam());
    bool ok = false;
    // The limit of 100 is well above the seven rows saved, so surplus matches would be seen and
    // not cut off.
    const HIntentList found = CHIntent::findAllByMember("CTestQmxDetails", &ok, "qmxname", value, 0, 100, "", true);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()->getString("qmxname"), value);
    const HSharedPtr braced = CHIntent::findFirstByCondition(
        "CTestQmxDetails", &ok, "address = {addr " + value + "}");
    // Braces delimit values in a condition, so a value that contains one could not be written this
    // way. None of the present values does.
    if (!value.contains('{') && !value.contains('}')) {
        ASSERT_TRUE(braced);
        EXPECT_EQ(braced->getString("qmxname"), value);
    }
    EXPECT_TRUE(CHIntent::removeByMember("CTestQmxDetails", "qmxname", value));
    // Seven rows were saved and one removed. A removal that matched too much would leave fewer
    // than six.
    EXPECT_EQ(CHIntent::countRows("CTestQmxDetails"), 6);
}

INSTANTIATE_TEST_SUITE_P(Values, HostileValueTest, testing::ValuesIn(kHostile));

// ---- Removers on a tree ----

class RemoverTest : public PoolFixture
{
protected:
    // Saves one parent with a single child, disk, and a list of one, first. That gives two
    // CTestItem rows and two link rows in CTestData_polymorphic, the numbers the removal tests
    // start from.
    void SetUp() override
    {
        PoolFixture::SetUp();
        usePool();
        CHIntent::createAllTables();
        CTestData data;
        data.getHIntent("Item")->setString("Name", "disk");
        CTestItem item;
        item.setString("Name", "first");
        data.addHIntentListItem("Items", &item, true);
        ASSERT_GT(data.save(true), 0);
    }
    // The text goes straight after FROM, so a caller may add a WHERE clause. The answer ends in a
    // newline, hence the expected "1\n".
    std::string count(const std::string &sql) { return cli(path, "SELECT count(*) FROM " + sql); }
};

TEST_F(RemoverTest, RemoveByMemberOnAChildTakesItsParentLink)
{
    EXPECT_TRUE(CHIntent::removeByMember("CTestItem", "Name", "first"));
    EXPECT_EQ(count("CTestItem"), "1\n");
    EXPECT_EQ(count("CTestData_polymorphic WHERE child_name = 'Items'"), "0\n");
    EXPECT_EQ(count("CTestData_polymorphic"), "1\n");
    // Finding nothing to remove counts as failure, and the remaining row must be untouched.
    EXPECT_FALSE(CHIntent::removeByMember("CTestItem", "Name", "absent"));
    EXPECT_EQ(count("CTestItem"), "1\n");
}

// Emptying the child table leaves both link rows in place, unlike removal by member. They go only
// when the parents are removed, and a second removal from the then empty table returns false.
TEST_F(RemoverTest, RemoveAllLeavesParentLinks)
{
    EXPECT_TRUE(CHIntent::removeAll("CTestItem"));
    EXPECT_EQ(count("CTestItem"), "0\n");
    EXPECT_EQ(count("CTestData_polymorphic"), "2\n");
    EXPECT_TRUE(CHIntent::removeAll("CTestData"));
    EXPECT_EQ(count("CTestData"), "0\n");
    EXPECT_EQ(count("CTestData_polymorphic"), "0\n");
    EXPECT_FALSE(CHIntent::removeAll("CTestData"));
}

// ---- The general query ----

TEST_F(RemoverTest, QueryOverTwoClassesWithLabelsAndAliases)
{
    CTestOther other;
    other.setBool("Seen", true);
    ASSERT_GT(other.save(true), 0);
    bool ok = false;
    // A label in parentheses renames the member in the result. No condition ties the classes
    // together, so every pair of rows is returned, and the limit of -1 does not cut the list.
    HIntentList rows = CHIntent::query({"CTestItem.Name", "CTestOther.Seen(z)"}, &ok, "", "", false, 0, -1);
    EXPECT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2); // two items times one other
    for (const HSharedPtr &row : rows) {
        // Rows of single members are plain records holding only what was selected, not objects of
        // either class.
        EXPECT_EQ(row->getClassName(), QString("CHIntent"));
        QStringList names = row->getMemberNames();
        names.sort();
        EXPECT_EQ(names, (QStringList{"Name", "z"}));
        EXPECT_TRUE(row->getBool("z"));
    }
    rows = CHIntent::query({"CTestItem.Name"}, &ok, "CTestItem.Name = {first}", "", true, 0, 10);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->getString("Name"), QString("first"));

    // A star selects whole objects, so the row brings its child, its list and its h_id along.
    rows = CHIntent::query({"CTestData.*"}, &ok, "", "", false, 0, -1);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->getHIntent("Item")->getString("Name"), QString("disk"));
    EXPECT_EQ(rows.first()->getListSize("Items"), 1);
    EXPECT_TRUE(rows.first()->hasMember("h_id"));

    // In turn: no dot between class and member, two labels with characters that are not allowed,
    // and a member the class does not have.
    const QStringList refused[] = {{"CTestItemName"}, {"CTestItem.Name(x-y)"},
                                   {"CTestItem.Name(a;b)"}, {"CTestItem.Nope"}};
    for (const QStringList &selection : refused) {
        zuvtest::OutputCapture capture(1);
        // Set to true each time so that the false expected below must come from this call.
        ok = true;
        const HIntentList none = CHIntent::query(selection, &ok, "", "", false, 0, -1);
        const std::string output = capture.finish();
        EXPECT_TRUE(none.isEmpty()) << selection.first().toStdString();
        EXPECT_FALSE(ok) << selection.first().toStdString() << output;
        if (selection.first() == "CTestItem.Nope") {
            EXPECT_NE(output.find("Variable Nope not found in class CTestItem\n"), std::string::npos);
        }
    }
}

TEST(HIntentQualifiedNames, MembersAndColumns)
{
    QStringList names;
    EXPECT_TRUE(CHIntent::getQualifiedMemberNames("CTestItem", names));
    EXPECT_TRUE(names.contains("CTestItem.Name"));
    // Blanks around both parts are dropped and the type ending is added. A star passes through
    // unchanged, and a name with three parts gives an empty result.
    EXPECT_EQ(CHIntent::getQualifiedColumnName(" CTestItem . Size "), QString("CTestItem.Size_h_LONGLONG"));
    EXPECT_EQ(CHIntent::getQualifiedColumnName("CTestItem.*"), QString("CTestItem.*"));
    EXPECT_EQ(CHIntent::getQualifiedColumnName("a.b.c"), QString());
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(CHIntent::getQualifiedMemberNames("CNope", names));
    EXPECT_EQ(capture.finish(), "Class CNope not registered or doesn't exist\n");
}

} // namespace
