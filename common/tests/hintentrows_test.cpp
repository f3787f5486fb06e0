// labels: unit
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "hintent.h"
#include "testrecords.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// A node whose children are nodes: a subtree several levels deep.
class CTestNode : public CHIntentInheritor
{
public:
    // Gives the list member its kind with an empty list, so a node without children still has a
    // Children member to save and load.
    CTestNode()
    {
        setClassName("CTestNode");
        setString("Label", "");
        setHIntentList("Children", HIntentList(), true);
        enableActiveRecord();
    }
    CTestNode(const CTestNode &other) = default;
    // clone() carries over the current members, while newInstance() starts again from the
    // constructor's defaults. Each class here overrides both, since an inherited version would
    // create an object of the base class.
    CHIntent *clone() const override { return new CTestNode(*this); }
    CHIntent *newInstance() const override { return new CTestNode(); }
};

HSharedPtr s_nodePrototype;
// Registration happens before any test runs. SetUp then needs just createAllTables() to have
// tables for this class and its links, without naming the class.
const bool s_nodeRegistered = registerHIntentPrototype<CTestNode>(s_nodePrototype, "CTestNode");

// Two members whose names differ only by an underscore.
class CTestPair : public CHIntentInheritor
{
public:
    // A lookup that ignored underscores would take these two for the same member, so they test
    // that columns and members are matched by their exact names.
    CTestPair()
    {
        setClassName("CTestPair");
        setString("foo_bar", "");
        setString("foobar", "");
        enableActiveRecord();
    }
    CTestPair(const CTestPair &other) = default;
    CHIntent *clone() const override { return new CTestPair(*this); }
    CHIntent *newInstance() const override { return new CTestPair(); }
};

HSharedPtr s_pairPrototype;
const bool s_pairRegistered = registerHIntentPrototype<CTestPair>(s_pairPrototype, "CTestPair");

// A list element whose constructor makes its nested record, as the
// product's classes do; the odd one makes a nested record that a new
// CTestItem is not (it carries a member CTestItem lacks).
class CTestHolder : public CHIntentInheritor
{
public:
    // The flag changes the class name too, because rows and link rows are filed under that name.
    // An odd holder saved as CTestHolder would be loaded again as a plain one.
    explicit CTestHolder(bool odd = false)
    {
        setClassName(odd ? "CTestOddHolder" : "CTestHolder");
        setString("Label", "");
        CTestItem item;
        if (odd)
            item.setString("Extra", "from the constructor");
        setHIntent("Item", &item, true);
        enableActiveRecord();
    }
    CTestHolder(const CTestHolder &other) = default;
    CHIntent *clone() const override { return new CTestHolder(*this); }
    CHIntent *newInstance() const override { return new CTestHolder(); }
};

// Overrides newInstance() so that a new object of this class again gets the odd nested record. The
// inherited version would return a plain CTestHolder.
class CTestOddHolder : public CTestHolder
{
public:
    CTestOddHolder() : CTestHolder(true) {}
    CTestOddHolder(const CTestOddHolder &other) = default;
    CHIntent *clone() const override { return new CTestOddHolder(*this); }
    CHIntent *newInstance() const override { return new CTestOddHolder(); }
};

class CTestShelf : public CHIntentInheritor
{
public:
    // The Holders list takes both holder classes, so one list can lead to rows in two different
    // tables.
    CTestShelf()
    {
        setClassName("CTestShelf");
        setHIntentList("Holders", HIntentList(), true);
        enableActiveRecord();
    }
    CTestShelf(const CTestShelf &other) = default;
    CHIntent *clone() const override { return new CTestShelf(*this); }
    CHIntent *newInstance() const override { return new CTestShelf(); }
};

HSharedPtr s_holderPrototype, s_oddHolderPrototype, s_shelfPrototype;
// The calls are chained with &&, so a registration that returns false keeps the ones after it from
// running.
const bool s_holdersRegistered = registerHIntentPrototype<CTestHolder>(s_holderPrototype, "CTestHolder")
                                 && registerHIntentPrototype<CTestOddHolder>(s_oddHolderPrototype, "CTestOddHolder")
                                 && registerHIntentPrototype<CTestShelf>(s_shelfPrototype, "CTestShelf");

// The children are passed in already built, so a nested call spells out a whole subtree in one
// expression.
HSharedPtr node(const QString &label, const HIntentList &children = HIntentList())
{
    HSharedPtr n(new CTestNode);
    n->setString("Label", label);
    n->setHIntentList("Children", children, true);
    return n;
}

// GoogleTest makes a new fixture object for each test, so each one gets its own directory and an
// empty database file.
class HIntentRowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.file("rows.pdb");
        // The pool is a singleton that outlives a single test, so it is reset before it is pointed
        // at this test's file. The tables can be created only after that.
        CDBConnectionPool::getInstance()->reset();
        CDBConnectionPool::getInstance()->init(QString::fromStdString(path));
        CHIntent::createAllTables();
    }
    // Runs before the fixture's members are destroyed, so the pool is reset while the directory
    // object still exists.
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }
    // Asks a separate sqlite3 process, which sees just what has been committed to the file. The
    // statement sits in double quotes on a shell command line, so it may not contain double
    // quotes, dollar signs or backticks. Error messages are merged into the result, so a failed
    // statement shows up in the comparison. Columns are joined by | and each row ends with a
    // newline.
    std::string cli(const std::string &sql)
    {
        std::string out;
        zuvtest::runShell("sqlite3 '" + path + "' \"" + sql + "\" 2>&1", &out);
        return out;
    }
    // The result is text with its newline, so callers compare with "5\n" and not with a number.
    std::string count(const std::string &table) { return cli("SELECT count(*) FROM " + table); }

    // A tree with a nested record, a list of two records and every list kind.
    CTestData tree()
    {
        // The values are chosen to be awkward: a quote and SQL words in Mode, a number beyond 32
        // bits in Counts, and a third in Weights, which can't survive storage unchanged.
        CTestData data;
        data.setLongLong("PollingIntervalInMinutes", 15);
        data.setBool("Enabled", false);
        data.setDouble("Ratio", 0.125);
        data.setString("Mode", "it's; OR 1=1");
        data.setStringList("Tags", {"a", "b c"});
        data.setIntList("Counts", {1, -2, 5000000000LL});
        data.setDoubleList("Weights", {0.5, 1.0 / 3});
        data.setBoolList("Flags", {true, false});
        // Changes the nested record in place through the shared pointer; nothing has to be set
        // back into data.
        data.getHIntent("Item")->setString("Name", "disk");
        CTestItem item;
        item.setString("Name", "first");
        data.addHIntentListItem("Items", &item, true);
        // The same local object is changed and added again. That works because the list keeps its
        // own record for each call, as the rows first and second in the tests below show.
        item.setString("Name", "second");
        item.setLongLong("Size", 2);
        data.addHIntentListItem("Items", &item, true);
        return data;
    }

    zuvtest::TempDir dir;
    std::string path;
};

TEST_F(HIntentRowsTest, InsertWritesClassRowsAndLinkRows)
{
    CTestData data = tree();
    const int id = data.save(true);
    ASSERT_GT(id, 0);
    EXPECT_EQ(data.getLongLong("h_id"), id);
    // The columns are named after the member and its kind. List elements are joined by |$|, so
    // a|$|b c is a single column although sqlite3 also puts | between columns. A single boolean is
    // stored as FALSE but one in a list as 0, and a third is cut to six digits. The last two
    // columns, -1 and an empty text, belong to a record without an owner.
    EXPECT_EQ(cli("SELECT PollingIntervalInMinutes_h_LONGLONG, Enabled_h_BOOL, Ratio_h_DOUBLE, "
                  "Mode_h_STRING, Tags_h_STRINGLIST, Counts_h_INTLIST, Weights_h_DOUBLELIST, "
                  "Flags_h_BOOLLIST, Item_h_HINTENT, Items_h_HINTENTLIST, attachable_id_h_LONGLONG, "
                  "attachable_type_h_STRING FROM CTestData"),
              "15|FALSE|0.125|it's; OR 1=1|a|$|b c|1|$|-2|$|5000000000|0.5|$|0.333333|1|$|0|"
              "CTestItem|CTestItem|-1|\n");
    const std::string stamps = cli("SELECT created_at_h_STRING || ' ' || update_at_h_STRING FROM CTestData");
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m "
                                   "[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m\n$")
                    .match(QString::fromStdString(stamps))
                    .hasMatch())
        << stamps;
    const std::string n = std::to_string(id);
    // Each child row names its owner by id and class. The nested record and the list elements
    // share one table and look alike here; the link rows checked next are what tells them apart.
    EXPECT_EQ(cli("SELECT Name_h_STRING, attachable_id_h_LONGLONG, attachable_type_h_STRING FROM "
                  "CTestItem ORDER BY Name_h_STRING"),
              "disk|" + n + "|CTestData\nfirst|" + n + "|CTestData\nsecond|" + n + "|CTestData\n");
    // child_name holds the member the child belongs to, Item or Items. Joining on child_id shows
    // that each link points to the right row and not merely to some row.
    EXPECT_EQ(cli("SELECT p.parent_id, p.child_type, p.child_name, i.Name_h_STRING FROM "
                  "CTestData_polymorphic p JOIN CTestItem i ON i.h_id_h_LONGLONG = p.child_id "
                  "ORDER BY i.Name_h_STRING"),
              n + "|CTestItem|Item|disk\n" + n + "|CTestItem|Items|first\n" + n
                  + "|CTestItem|Items|second\n");
    // SQLite stores a type with each value, so ids bound as text could go unnoticed in the queries
    // above. DISTINCT folds the three link rows into one line only if all of them have the same
    // types.
    EXPECT_EQ(cli("SELECT DISTINCT typeof(parent_id) || typeof(child_id) || typeof(child_type) || "
                  "typeof(child_name) FROM CTestData_polymorphic"),
              "integerintegertexttext\n");
}

// save(true) writes a record, while save(false) loads the row whose id is already in h_id. A new
// record with just that id set is therefore enough to get the whole tree back.
TEST_F(HIntentRowsTest, LoadGivesAnEqualTree)
{
    CTestData data = tree();
    const int id = data.save(true);
    ASSERT_GT(id, 0);
    CTestData loaded;
    loaded.setLongLong("h_id", id);
    ASSERT_EQ(loaded.save(false), id);
    EXPECT_EQ(loaded.getLongLong("PollingIntervalInMinutes"), 15);
    EXPECT_FALSE(loaded.getBool("Enabled"));
    EXPECT_DOUBLE_EQ(loaded.getDouble("Ratio"), 0.125);
    EXPECT_EQ(loaded.getString("Mode"), QString("it's; OR 1=1"));
    EXPECT_EQ(loaded.getStringList("Tags"), (QStringList{"a", "b c"}));
    EXPECT_EQ(loaded.getIntList("Counts"), (IntList{1, -2, 5000000000LL}));
    // The third comes back as 0.333333, the text that was stored, so saving and loading loses
    // digits in lists of doubles.
    EXPECT_EQ(loaded.getDoubleList("Weights"), (DoubleList{0.5, 0.333333}));
    EXPECT_EQ(loaded.getBoolList("Flags"), (BoolList{true, false}));
    EXPECT_EQ(loaded.getString("created_at"), data.getString("created_at"));
    ASSERT_TRUE(loaded.getHIntent("Item"));
    EXPECT_EQ(loaded.getHIntent("Item")->getString("Name"), QString("disk"));
    EXPECT_EQ(loaded.getHIntent("Item")->getParent(), &loaded);
    QStringList names;
    for (const HSharedPtr &item : loaded.getHIntentList("Items")) {
        names.append(item->getString("Name"));
        EXPECT_EQ(item->getParent(), &loaded);
        EXPECT_EQ(item->getString("attachable_type"), QString("CTestData"));
    }
    EXPECT_EQ(names, (QStringList{"first", "second"})); // in the order of their ids
    EXPECT_TRUE(loaded.validateForSave());
}

// Equal texts of a load's rows are one text, and once the load is done the
// loaded records alone hold their texts: nothing the loader kept (a secret
// among them) stays behind.
TEST_F(HIntentRowsTest, LoadedTextsAreHeldOnlyByTheLoadedRecords)
{
    // Two children have equal labels and one differs, so the test can see both the sharing of
    // equal texts and the release of a text that stands alone.
    CTestNode root;
    root.setString("Label", "root");
    HIntentList children;
    for (int i = 0; i < 3; ++i) {
        HSharedPtr child(new CTestNode);
        child->setString("Label", i < 2 ? QString("same secret") : QString("other"));
        children.append(child);
    }
    root.setHIntentList("Children", children, true);
    const int id = root.save(true);
    ASSERT_GT(id, 0);
    QStringList labels;
    {
        // The inner block ends the life of the loaded record before the reference counts are
        // checked. Afterwards the labels list should be the sole holder of the texts.
        CTestNode loaded;
        loaded.setLongLong("h_id", id);
        ASSERT_EQ(loaded.save(false), id);
        const HIntentList list = loaded.getHIntentList("Children");
        ASSERT_EQ(list.size(), 3);
        for (const HSharedPtr &child : list)
            labels.append(child->getString("Label"));
        // Equal addresses mean that both strings share one buffer. constData() is used because
        // data() would first give each string a buffer of its own.
        EXPECT_EQ(labels.at(0).constData(), labels.at(1).constData());
    }
    ASSERT_EQ(labels, (QStringList{"same secret", "same secret", "other"}));
    // Taking the text out of the list leaves this variable as its one holder. isDetached() is true
    // only when nobody else refers to the buffer, so a reference left in the loader would make it
    // false.
    QString other = labels.takeLast();
    EXPECT_TRUE(other.isDetached());
    // Two list entries share this text, so the first has to go before the second can be its only
    // holder.
    labels.removeFirst();
    QString same = labels.takeFirst();
    EXPECT_TRUE(same.isDetached());
}

// The loader's own list elements keep the nested record their constructor
// made only while it is exactly a new one of its class; any other is replaced
// by a new record, as is a nested record of a record the caller loads into.
TEST_F(HIntentRowsTest, LoadedNestedRecordsAreNewOnes)
{
    // Both holders are saved with a plain CTestItem set from outside, so no saved item has the
    // Extra member. When the odd holder is loaded, its constructor makes an item with Extra, and
    // that item has to be replaced.
    CTestShelf shelf;
    HIntentList holders;
    for (const bool odd : {false, true}) {
        HSharedPtr holder(odd ? new CTestOddHolder : new CTestHolder);
        holder->setString("Label", odd ? "odd" : "plain");
        CTestItem item;
        item.setString("Name", odd ? "odd disk" : "plain disk");
        item.setLongLong("Size", odd ? 2 : 1);
        holder->setHIntent("Item", &item, true);
        holders.append(holder);
    }
    shelf.setHIntentList("Holders", holders, true);
    const int id = shelf.save(true);
    ASSERT_GT(id, 0);

    CTestShelf loaded;
    loaded.setLongLong("h_id", id);
    ASSERT_EQ(loaded.save(false), id);
    const QStringList itemMembers = g_testItemPrototype->getMemberNames();
    QStringList seen;
    for (const HSharedPtr &holder : loaded.getHIntentList("Holders")) {
        const HSharedPtr item = holder->getHIntent("Item");
        ASSERT_TRUE(item);
        seen.append(QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(holder->getClassName(), holder->getString("Label"), item->getString("Name"))
                        .arg(item->getLongLong("Size"))
                        .arg(item->getString("attachable_type")));
        // Comparing with the prototype's names shows that the Extra member made by the odd
        // holder's constructor hasn't survived the load.
        EXPECT_EQ(item->getMemberNames(), itemMembers) << holder->getClassName().toStdString();
        EXPECT_EQ(item->getParent(), holder.data());
        EXPECT_GT(item->getLongLong("h_id"), 0);
        EXPECT_TRUE(holder->validateForSave());
    }
    // Both are row 1 of their tables: of equal ids the later link row comes first.
    EXPECT_EQ(seen, (QStringList{"CTestOddHolder odd odd disk 2 CTestOddHolder",
                                 "CTestHolder plain plain disk 1 CTestHolder"}));

    CTestData data = tree();
    const int dataId = data.save(true);
    ASSERT_GT(dataId, 0);
    CTestData into;
    into.setLongLong("h_id", dataId);
    // Keeping this pointer holds the old nested record alive, so the replacement can't be
    // allocated at the same address and pass for it. It also lets the test check that the load
    // wrote nothing into the old record.
    const HSharedPtr held = into.getHIntent("Item");
    ASSERT_EQ(into.save(false), dataId);
    EXPECT_NE(into.getHIntent("Item"), held);
    EXPECT_EQ(into.getHIntent("Item")->getString("Name"), QString("disk"));
    EXPECT_EQ(held->getString("Name"), QString(""));
    EXPECT_EQ(held->getLongLong("h_id"), -1);
}

TEST_F(HIntentRowsTest, UpdateReplacesAChildAndItsSubtree)
{
    CTestNode root;
    root.setString("Label", "root");
    root.setHIntentList("Children", {node("a", {node("a1", {node("a11")})}), node("b")}, true);
    ASSERT_GT(root.save(true), 0);
    // The tree is root, a, a1, a11 and b: five rows, and one link for each node except the root.
    EXPECT_EQ(count("CTestNode"), "5\n");
    EXPECT_EQ(count("CTestNode_polymorphic"), "4\n");

    HIntentList children = root.getHIntentList("Children");
    HSharedPtr kept;
    // The kept child is found by its label, so the test doesn't depend on the order of the list.
    for (const HSharedPtr &child : children) {
        if (child->getString("Label") == "b")
            kept = child;
    }
    ASSERT_TRUE(kept);
    kept->setString("Label", "b2");
    root.setHIntentList("Children", {kept, node("c")}, false);
    ASSERT_GT(root.save(true), 0);
    // Dropping a must also delete a1 and a11, which were linked only below it. What remains is
    // root, the renamed b and the new c, with two links.
    EXPECT_EQ(cli("SELECT Label_h_STRING FROM CTestNode ORDER BY Label_h_STRING"), "b2\nc\nroot\n");
    EXPECT_EQ(count("CTestNode_polymorphic"), "2\n");

    CTestData data = tree();
    ASSERT_GT(data.save(true), 0);
    CTestItem replacement;
    replacement.setString("Name", "new disk");
    data.setHIntent("Item", &replacement, true);
    ASSERT_GT(data.save(true), 0);
    // The row of the old nested record, disk, is deleted and not left without a link. The two list
    // elements aren't touched by the change of the other member.
    EXPECT_EQ(cli("SELECT Name_h_STRING FROM CTestItem ORDER BY Name_h_STRING"), "first\nnew disk\nsecond\n");
    EXPECT_EQ(cli("SELECT count(*) FROM CTestData_polymorphic WHERE child_name = 'Item'"), "1\n");
}

TEST_F(HIntentRowsTest, RemoveLeavesNoRows)
{
    CTestData data = tree();
    ASSERT_GT(data.save(true), 0);
    // Fetched before the removal, so that the test can see the nested record lose its id along
    // with its owner. An id that stayed would make a later save look for a row that no longer
    // exists.
    const HSharedPtr item = data.getHIntent("Item");
    ASSERT_TRUE(data.remove());
    for (const char *table : {"CTestData", "CTestData_polymorphic", "CTestItem", "CTestItem_polymorphic"})
        EXPECT_EQ(count(table), "0\n") << table;
    EXPECT_EQ(data.getLongLong("h_id"), -1);
    EXPECT_EQ(item->getLongLong("h_id"), -1);
    EXPECT_EQ(data.getHIntentListItem("Items", 1)->getLongLong("h_id"), -1);
}

TEST_F(HIntentRowsTest, SaveDirectionsAndIdentity)
{
    CTestData data;
    // Loading without an id finds nothing and returns 0, and it must not create a row on the way.
    EXPECT_EQ(data.save(false), 0);
    EXPECT_EQ(count("CTestData"), "0\n");
    const int id = data.insert(-1, QString());
    ASSERT_GT(id, 0);
    data.setString("Mode", "manual");
    // The record has an id by now, so insert() updates its row: the id stays the same and the
    // table still has one row, holding the new Mode.
    EXPECT_EQ(data.insert(-1, QString()), id);
    EXPECT_EQ(cli("SELECT h_id_h_LONGLONG, Mode_h_STRING FROM CTestData"), std::to_string(id) + "|manual\n");

    // The change is made by another process, so the load below shows that the values come from the
    // database and not from what the record remembers.
    cli("UPDATE CTestData SET Mode_h_STRING = 'from db', Enabled_h_BOOL = 'true'");
    EXPECT_EQ(data.save(false), id);
    EXPECT_EQ(data.getString("Mode"), QString("from db"));
    EXPECT_FALSE(data.getBool("Enabled")); // only "TRUE" reads as true

    // A row deleted behind the record's back: the update stores nothing.
    cli("DELETE FROM CTestData");
    zuvtest::OutputCapture capture(1);
    // The record still has its old id, but the update matches no row. That counts as a failure
    // with result 0 and doesn't fall back to inserting a new row.
    EXPECT_EQ(data.save(true), 0);
    EXPECT_EQ(data.insert(-1, QString()), 0); // the update behind it failed
    capture.finish();
    EXPECT_EQ(count("CTestData"), "0\n");
}

TEST_F(HIntentRowsTest, MembersDifferingByAnUnderscoreKeepTheirOwnValues)
{
    CTestPair pair;
    pair.setString("foo_bar", "first");
    pair.setString("foobar", "second");
    const int id = pair.save(true);
    ASSERT_GT(id, 0);
    EXPECT_EQ(cli("SELECT foo_bar_h_STRING, foobar_h_STRING FROM CTestPair"), "first|second\n");
    // Changing one of the two members before the update shows that the update, too, leaves the
    // other column alone.
    pair.setString("foobar", "third");
    ASSERT_EQ(pair.save(true), id);
    EXPECT_EQ(cli("SELECT foo_bar_h_STRING, foobar_h_STRING FROM CTestPair"), "first|third\n");
    CTestPair loaded;
    loaded.setLongLong("h_id", id);
    ASSERT_EQ(loaded.save(false), id);
    EXPECT_EQ(loaded.getString("foo_bar"), QString("first"));
    EXPECT_EQ(loaded.getString("foobar"), QString("third"));
}

// A copy shares its member table until it is written: the row holds the
// copy's own parent and stamps, set just before the insert.
TEST_F(HIntentRowsTest, ACopyStoresItsOwnStampsAndParent)
{
    // Saving the copy writes an id and stamps into it. The original must not see them, which is
    // what the check on its empty created_at confirms.
    CTestPair original;
    original.setString("foo_bar", "x");
    CTestPair copy(original);
    const int id = copy.save(true);
    ASSERT_GT(id, 0);
    // quote() makes an empty text show as '' so that it can't be confused with NULL, which would
    // otherwise print the same.
    EXPECT_EQ(cli("SELECT attachable_id_h_LONGLONG, quote(attachable_type_h_STRING), created_at_h_STRING, "
                  "update_at_h_STRING FROM CTestPair"),
              "-1|''|" + copy.getString("created_at").toStdString() + "|"
                  + copy.getString("update_at").toStdString() + "\n");
    EXPECT_FALSE(copy.getString("created_at").isEmpty());
    EXPECT_TRUE(original.getString("created_at").isEmpty());
    // This copy takes the id along, so saving it updates the same row. The row must then hold the
    // stamp of this copy and not the one of the record it was copied from.
    CTestPair again(copy);
    again.setString("foobar", "y");
    ASSERT_EQ(again.save(true), id);
    EXPECT_EQ(cli("SELECT foobar_h_STRING, update_at_h_STRING FROM CTestPair"),
              "y|" + again.getString("update_at").toStdString() + "\n");
}

TEST_F(HIntentRowsTest, EmptyListsAndOneEmptyText)
{
    CTestData data;
    // A list with one empty text is stored as an empty string, exactly as an empty list is. The
    // two can't be told apart in the row, so the load gives an empty list.
    data.setStringList("Tags", {""});
    const int id = data.save(true);
    ASSERT_GT(id, 0);
    EXPECT_EQ(cli("SELECT quote(Tags_h_STRINGLIST), quote(Counts_h_INTLIST), quote(Items_h_HINTENTLIST) "
                  "FROM CTestData"),
              "''|''|''\n");
    CTestData loaded;
    loaded.setLongLong("h_id", id);
    ASSERT_EQ(loaded.save(false), id);
    // Shows that the member was found and is a list, so that the empty result is an actual value
    // and not a failed lookup.
    bool ok = false;
    EXPECT_TRUE(loaded.getStringList("Tags", &ok).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(loaded.getListSize("Counts"), 0);
    EXPECT_EQ(loaded.getListSize("Items"), 0);
}

TEST_F(HIntentRowsTest, InvalidRecordsTouchNothing)
{
    // The table has no column for Extra, so the record fails as a whole: both save() and insert()
    // return 0, and the members that would fit aren't stored either.
    CTestData data;
    data.setString("Extra", "x");
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(data.save(true), 0);
    EXPECT_EQ(data.insert(-1, QString()), 0);
    // A class name ends up in SQL as a table name, where no value can be bound, so one that isn't
    // a known class must be refused. The count of CTestItem below also proves that the table is
    // still there, since a missing table would give an error text.
    CHIntent plain("CTestData; DROP TABLE CTestItem");
    EXPECT_FALSE(plain.remove());
    capture.finish();
    EXPECT_EQ(count("CTestData"), "0\n");
    EXPECT_EQ(count("CTestItem"), "0\n");
}

TEST_F(HIntentRowsTest, LinkRowsNamingUnknownClassesAreRefused)
{
    CTestData data = tree();
    const int id = data.save(true);
    ASSERT_GT(id, 0);
    const std::string n = std::to_string(id);
    // A successful INSERT prints nothing, so the empty result confirms that the row was really
    // added.
    EXPECT_EQ(cli("INSERT INTO CTestData_polymorphic (parent_id, child_id, child_type, child_name) "
                  "VALUES (" + n + ", 1, 'CTestItem WHERE 1=1 --', 'Items')"),
              "");
    CTestData loaded;
    loaded.setLongLong("h_id", id);
    // One bad link makes the whole load fail, although the other links of the record are good.
    EXPECT_EQ(loaded.save(false), 0);

    zuvtest::OutputCapture capture(1);
    // The refusal has to come before the first deletion. The counts below check this: all three
    // items and the record are still stored.
    EXPECT_FALSE(data.remove());
    EXPECT_NE(capture.finish().find("link to unknown class CTestItem WHERE 1=1 -- refused"),
              std::string::npos);
    EXPECT_EQ(count("CTestItem"), "3\n");
    EXPECT_EQ(count("CTestData"), "1\n");
    EXPECT_EQ(data.getLongLong("h_id"), id); // nothing was deleted, so it keeps its identity
}

// Another process holds the write lock for a second while a record is
// removed (which reads its link rows before it deletes) and another saved:
// both wait at BEGIN and then succeed with their whole trees.
TEST_F(HIntentRowsTest, WritesWaitForAnotherWriter)
{
    // Five seconds is well above the one second for which the other process keeps its lock.
    CDBStatement::setBusyWaitLimit(5000);
    CTestData first = tree();
    ASSERT_GT(first.save(true), 0);
    CTestData gone = tree();
    ASSERT_GT(gone.save(true), 0);
    const std::string marker = dir.file("locked");
    QProcess holder;
    // isolation_level=None stops Python from opening transactions of its own, so BEGIN IMMEDIATE
    // takes the write lock right there. The marker file is created only after the lock is held,
    // and the lock then stays for one second before the commit.
    holder.start("python3", {"-c",
                             "import sqlite3, sys, time\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('BEGIN IMMEDIATE')\n"
                             "c.execute(\"UPDATE CTestData SET Mode_h_STRING = 'holder'\")\n"
                             "open(sys.argv[2], 'w').close()\n"
                             "time.sleep(1)\n"
                             "c.execute('COMMIT')\n",
                             QString::fromStdString(path), QString::fromStdString(marker)});
    ASSERT_TRUE(holder.waitForStarted());
    // Polls for at most about five seconds. Going on before the marker exists could let the
    // removal finish before the lock is taken, and nothing would be tested.
    for (int i = 0; i < 500 && !QFile::exists(QString::fromStdString(marker)); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(marker)));
    EXPECT_TRUE(gone.remove());
    CTestData second = tree();
    second.setString("Mode", "agent");
    EXPECT_GT(second.save(true), 0);
    EXPECT_TRUE(holder.waitForFinished());
    CDBStatement::setBusyWaitLimit(30000);
    // The holder's update hit both rows that existed then, and one of them was removed afterwards.
    // The second record was stored after the commit, so it keeps agent.
    EXPECT_EQ(cli("SELECT Mode_h_STRING FROM CTestData ORDER BY h_id_h_LONGLONG"), "holder\nagent\n");
    // Three items each for the first and the second record; those of the removed one are gone.
    EXPECT_EQ(count("CTestItem"), "6\n");
}

// Every stamp, also those within one second of each other, is the local time
// between the clock readings around it, in the English form read back and
// written again to the same text. A zone with a half-hour offset shows a
// conversion that was skipped.
TEST(HIntentRowHelpers, StampsAreTheLocalTimeInTheEnglishForm)
{
    const QByteArray savedZone = qgetenv("TZ");
    // In this notation the sign is reversed: IST-5:30 lies five and a half hours ahead of UTC.
    // tzset() makes the C library pick up the changed variable.
    qputenv("TZ", "IST-5:30");
    tzset();
    const QString format = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");
    // A fixed locale, because the month names and the am/pm texts would otherwise follow the
    // settings of the machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QRegularExpression shape("^[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m$");
    // Stamps made in the old zone are formatted again from the next second on.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() / 1000;
    // Waits less than a second for the clock to reach the next full one.
    while (QDateTime::currentMSecsSinceEpoch() / 1000 == start)
        QThread::usleep(1000);
    QElapsedTimer timer;
    timer.start();
    int checked = 0;
    // 1300 milliseconds cover many stamps within one second and at least one change to the next,
    // where a time kept from the second before would be wrong.
    while (timer.elapsed() < 1300) {
        const QDateTime before = QDateTime::currentDateTime();
        const QString stamp = CHIntent::currentStamp();
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_TRUE(shape.match(stamp).hasMatch()) << stamp.toStdString();
        const QDateTime read = english.toDateTime(stamp, format);
        ASSERT_TRUE(read.isValid()) << stamp.toStdString();
        // Writing the parsed time again must give the same text, so the stamp has no part that the
        // format would spell differently.
        ASSERT_EQ(english.toString(read, format), stamp);
        // The stamp has millisecond precision, as the clock readings do, so the bounds hold
        // without a tolerance.
        ASSERT_LE(before, read) << stamp.toStdString();
        ASSERT_LE(read, after) << stamp.toStdString();
        ++checked;
        QThread::usleep(100);
    }
    // Guards against a loop that ran so rarely that its checks prove little. With pauses of 100
    // microseconds, far more rounds than this are to be expected.
    EXPECT_GT(checked, 100);
    // A null value means that TZ wasn't set, which is different from being set to an empty text.
    // The zone belongs to the whole process, so later tests would otherwise run with the changed
    // one.
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    tzset();
}

} // namespace
