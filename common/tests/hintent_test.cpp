// labels: unit
#include "hintent.h"
#include "testrecords.h"

#include "support/capture.h"
#include "support/qtprinters.h"

#include <QSequentialIterable>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// ---- Scalar conversions ----

enum class Getter { LongLong, Int, Bool, Double, String };

// One row of the conversion matrix. The Qt type of stored decides which setter creates member "m",
// getter decides how it is read back, and a failing row puts the getter's fallback value in
// expected with ok set to false.
struct ConversionCase
{
    const char *label;
    QVariant stored; // invalid: the member is missing
    Getter getter;
    // Converted again with toLongLong(), toInt() and the like before comparing, so its own kind
    // need not match the getter: the Int row for 4294967297 simply gives 1.
    QVariant expected;
    bool ok;
};

// googletest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct. The other PrintTo overloads below serve the same purpose.
void PrintTo(const ConversionCase &c, std::ostream *os) { *os << c.label; }

// Builds a record whose member "m" has exactly the kind of the given variant. The type ids of the
// list and object types are variables, hence the chain of comparisons instead of a switch. A
// variant that matches no branch, such as an invalid one or one holding a plain int, yields a
// record without "m", so integer rows must go through ll().
CHIntent recordWith(const QVariant &value)
{
    CHIntent record;
    const int type = value.userType();
    if (type == QMetaType::LongLong)
        record.setLongLong("m", value.toLongLong());
    else if (type == QMetaType::Bool)
        record.setBool("m", value.toBool());
    else if (type == QMetaType::Double)
        record.setDouble("m", value.toDouble());
    else if (type == QMetaType::QString)
        record.setString("m", value.toString());
    else if (type == QMetaType::QStringList)
        record.setStringList("m", value.toStringList());
    else if (type == g_intListTypeId)
        record.setIntList("m", value.value<IntList>());
    else if (type == g_hsharedPtrTypeId)
        record.setHIntent("m", value.value<HSharedPtr>(), false);
    return record;
}

class ConversionTest : public testing::TestWithParam<ConversionCase>
{
};

TEST_P(ConversionTest, GetterFollowsTheKindMatrix)
{
    const ConversionCase &c = GetParam();
    const CHIntent record = recordWith(c.stored);
    // Seeded with the opposite of the expected flag, so a getter that forgets to write ok fails
    // the last check in both directions.
    bool ok = !c.ok;
    switch (c.getter) {
    case Getter::LongLong:
        EXPECT_EQ(record.getLongLong("m", &ok), c.expected.toLongLong());
        break;
    case Getter::Int:
        EXPECT_EQ(record.getInt("m", &ok), c.expected.toInt());
        break;
    case Getter::Bool:
        EXPECT_EQ(record.getBool("m", &ok), c.expected.toBool());
        break;
    case Getter::Double:
        // Compares within a few units in the last place rather than bit for bit.
        EXPECT_DOUBLE_EQ(record.getDouble("m", &ok), c.expected.toDouble());
        break;
    case Getter::String: {
        const QString value = record.getString("m", &ok);
        EXPECT_EQ(value, c.expected.toString());
        // QString equality treats a null and an empty string as equal, so nullness needs its own
        // check. This is what separates kNullText from text("").
        EXPECT_EQ(value.isNull(), c.expected.isNull());
        break;
    }
    }
    EXPECT_EQ(ok, c.ok);
}

// A default-constructed QVariant is invalid. recordWith() stores nothing for it, which is how a
// row asks for an absent member.
const QVariant kMissing;
// Unlike kMissing this is a valid variant of string kind; it only holds a null QString. It serves
// as the expected result of a failed getString().
const QVariant kNullText = QVariant(QString());
// Forces the qlonglong kind. A bare literal such as 7 would become an int variant, which
// recordWith() does not store.
const QVariant ll(qlonglong v) { return QVariant(v); }
const QVariant text(const char *v) { return QVariant(QString(v)); }

// Integers read as int keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, while
// 0x80000000 sets the sign bit and gives INT32_MIN. Doubles round halves upwards, so 2.5 gives 3
// but -2.5 gives -2. Text that does not parse still counts as converted: "12abc" gives 0 with ok
// true. A list reads as text when it has one item. Refused kinds and absent members give -3276890,
// -65335.0, false or a null string, with ok false. The labels become test names, so they must be
// unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ConversionTest,
    testing::Values(
        ConversionCase{"longlong_as_longlong", ll(7), Getter::LongLong, ll(7), true},
        ConversionCase{"longlong_low_32_bits", ll(4294967297LL), Getter::Int, 1, true},
        ConversionCase{"longlong_high_bit_int", ll(0x80000000LL), Getter::Int, INT32_MIN, true},
        ConversionCase{"longlong_as_bool_zero", ll(0), Getter::Bool, false, true},
        ConversionCase{"longlong_as_bool", ll(-3), Getter::Bool, true, true},
        ConversionCase{"longlong_as_double", ll(7), Getter::Double, 7.0, true},
        ConversionCase{"longlong_as_text", ll(-42), Getter::String, text("-42"), true},
        ConversionCase{"bool_as_longlong", true, Getter::LongLong, ll(1), true},
        ConversionCase{"bool_as_double", false, Getter::Double, 0.0, true},
        ConversionCase{"bool_as_text_true", true, Getter::String, text("true"), true},
        ConversionCase{"bool_as_text_false", false, Getter::String, text("false"), true},
        ConversionCase{"double_half_up", 2.5, Getter::LongLong, ll(3), true},
        ConversionCase{"double_negative_half_up", -2.5, Getter::LongLong, ll(-2), true},
        ConversionCase{"double_rounds_int", 2.4, Getter::Int, 2, true},
        ConversionCase{"double_as_bool", 0.5, Getter::Bool, true, true},
        ConversionCase{"double_zero_as_bool", 0.0, Getter::Bool, false, true},
        ConversionCase{"double_as_text", 2.5, Getter::String, text("2.5"), true},
        ConversionCase{"double_as_text_shortest", 0.1, Getter::String, text("0.1"), true},
        ConversionCase{"text_digits", text("12"), Getter::LongLong, ll(12), true},
        ConversionCase{"text_unparsed_is_zero", text("12abc"), Getter::LongLong, ll(0), true},
        ConversionCase{"text_unparsed_int", text("abc"), Getter::Int, 0, true},
        ConversionCase{"text_as_double", text("2.5"), Getter::Double, 2.5, true},
        ConversionCase{"text_unparsed_double", text("x"), Getter::Double, 0.0, true},
        ConversionCase{"text_empty_is_false", text(""), Getter::Bool, false, true},
        ConversionCase{"text_zero_is_false", text("0"), Getter::Bool, false, true},
        ConversionCase{"text_False_is_false", text("False"), Getter::Bool, false, true},
        ConversionCase{"text_no_is_true", text("no"), Getter::Bool, true, true},
        ConversionCase{"text_as_text", text("abc"), Getter::String, text("abc"), true},
        ConversionCase{"one_item_list_as_text", QStringList{"a"}, Getter::String, text("a"), true},
        ConversionCase{"two_item_list_as_text", QStringList{"a", "b"}, Getter::String, kNullText,
                       false},
        ConversionCase{"list_as_longlong", QStringList{"1"}, Getter::LongLong, ll(-3276890), false},
        ConversionCase{"list_as_bool", QStringList{"1"}, Getter::Bool, false, false},
        ConversionCase{"list_as_double", QStringList{"1"}, Getter::Double, -65335.0, false},
        ConversionCase{"intlist_as_longlong", QVariant::fromValue(IntList{1}), Getter::LongLong,
                       ll(-3276890), false},
        ConversionCase{"intlist_as_text", QVariant::fromValue(IntList{1}), Getter::String,
                       kNullText, false},
        ConversionCase{"object_as_text", QVariant::fromValue(HSharedPtr(new CHIntent)),
                       Getter::String, kNullText, false},
        ConversionCase{"object_as_bool", QVariant::fromValue(HSharedPtr(new CHIntent)),
                       Getter::Bool, false, false},
        ConversionCase{"missing_longlong", kMissing, Getter::LongLong, ll(-3276890), false},
        ConversionCase{"missing_int", kMissing, Getter::Int, -3276890, false},
        ConversionCase{"missing_double", kMissing, Getter::Double, -65335.0, false},
        ConversionCase{"missing_text", kMissing, Getter::String, kNullText, false}),
    [](const testing::TestParamInfo<ConversionCase> &info) { return info.param.label; });

// ---- Setter rules ----

struct SetterCase
{
    const char *label;
    QVariant existing;                    // invalid: no member yet
    // Returns the setter's own result, which the test compares with accepted.
    std::function<bool(CHIntent &)> set;  // writes member "m"
    bool accepted;
    QVariant after; // the stored value afterwards (kind and value)
};

void PrintTo(const SetterCase &c, std::ostream *os) { *os << c.label; }

class SetterTest : public testing::TestWithParam<SetterCase>
{
};

// Starts from a record that has "m" in a given kind, or lacks it, runs one setter and then
// inspects what is stored. In the refused rows, after equals existing, which proves that a refusal
// changes neither kind nor value.
TEST_P(SetterTest, CreatesReplacesOrRefuses)
{
    const SetterCase &c = GetParam();
    CHIntent record = recordWith(c.existing);
    EXPECT_EQ(c.set(record), c.accepted);
    // Reads the raw variant instead of using a getter. Getters convert, so getString() would
    // return "7" for a longlong 7 and hide a change of kind.
    const QVariant *stored = record.findMember("m");
    // Fatal, because the next checks dereference the pointer. Every row expects "m" to be present
    // afterwards, even where the setter is refused.
    ASSERT_NE(stored, nullptr);
    // Checked apart from the value because QVariant equality converts between numeric kinds: a
    // longlong -5 and a double -5.0 would compare equal.
    EXPECT_EQ(stored->userType(), c.after.userType());
    EXPECT_EQ(*stored, c.after);
}

// An existing member keeps its kind, and only longlong and double accept each other's values here.
// Writing a double into a longlong truncates towards zero, 2.9 to 2 and -2.9 to -2, unlike the
// getter, which rounds; NaN becomes 0. Text "8" is refused by a longlong although it would parse,
// and a bool is refused by a double. setInt() creates a longlong member. A null C string is
// accepted and stored as text, with the cast selecting the const char * overload. The six bytes of
// the std::string are decoded as UTF-8 into four characters.
INSTANTIATE_TEST_SUITE_P(
    Rules, SetterTest,
    testing::Values(
        SetterCase{"creates_longlong", kMissing, [](CHIntent &r) { return r.setInt("m", -5); },
                   true, ll(-5)},
        SetterCase{"replaces_text", text("a"), [](CHIntent &r) { return r.setString("m", "b"); },
                   true, text("b")},
        SetterCase{"int_into_double", 1.5, [](CHIntent &r) { return r.setInt("m", -5); }, true,
                   -5.0},
        SetterCase{"double_into_longlong", ll(1), [](CHIntent &r) { return r.setDouble("m", 2.9); },
                   true, ll(2)},
        SetterCase{"negative_double_into_longlong", ll(1),
                   [](CHIntent &r) { return r.setDouble("m", -2.9); }, true, ll(-2)},
        SetterCase{"nan_into_longlong", ll(1), [](CHIntent &r) { return r.setDouble("m", NAN); },
                   true, ll(0)},
        SetterCase{"text_refused_by_longlong", ll(7),
                   [](CHIntent &r) { return r.setString("m", "8"); }, false, ll(7)},
        SetterCase{"longlong_refused_by_bool", true,
                   [](CHIntent &r) { return r.setLongLong("m", 0); }, false, true},
        SetterCase{"list_refused_by_text", text("a"),
                   [](CHIntent &r) { return r.setStringList("m", {"x"}); }, false, text("a")},
        SetterCase{"bool_refused_by_double", 1.0, [](CHIntent &r) { return r.setBool("m", true); },
                   false, 1.0},
        SetterCase{"intlist_refused_by_text", text("a"),
                   [](CHIntent &r) { return r.setIntList("m", {1}); }, false, text("a")},
        SetterCase{"text_list_item_appended", QStringList{"a"},
                   [](CHIntent &r) { return r.addStringListItem("m", "b"); }, true,
                   QStringList{"a", "b"}},
        SetterCase{"int_item_refused_by_text", text("a"),
                   [](CHIntent &r) { return r.addIntListItem("m", 1); }, false, text("a")},
        SetterCase{"null_c_string", text("a"),
                   [](CHIntent &r) { return r.setString("m", static_cast<const char *>(nullptr)); },
                   true, kNullText},
        SetterCase{"utf8_std_string", text("a"),
                   [](CHIntent &r) { return r.setString("m", std::string("gr\xc3\xbc\xc3\x9f")); },
                   true, QVariant(QString::fromUtf8("grüß"))}),
    [](const testing::TestParamInfo<SetterCase> &info) { return info.param.label; });

// An empty name is refused, and adding an item does not create the list it names: a list has to be
// set first, if only as an empty one. The final check proves that none of the refused calls left a
// member behind.
TEST(HIntentMembers, EmptyNamesAndAbsentListsAddNothing)
{
    CHIntent record;
    EXPECT_FALSE(record.setBool("", true));
    EXPECT_FALSE(record.setHIntentList("", HIntentList(), false));
    EXPECT_FALSE(record.addStringListItem("tags", "a"));
    EXPECT_FALSE(record.addIntListItem("counts", 1));
    EXPECT_FALSE(record.addHIntentListItem("items", HSharedPtr(new CHIntent), false));
    EXPECT_FALSE(record.removeMember("absent"));
    EXPECT_TRUE(record.getMemberNames().isEmpty());
}

// Key members are names kept apart from the members themselves. clear() empties the members and
// the class name but leaves the active-record flag and the key names, so afterwards a key can name
// a member that no longer exists.
TEST(HIntentMembers, ClearKeepsFlagAndKeyMembers)
{
    CTestData data;
    ASSERT_TRUE(data.addKeyMember("Mode"));
    // Refusals in turn: a name that is already a key, a member holding a string list, and a member
    // that does not exist.
    EXPECT_FALSE(data.addKeyMember("Mode"));
    EXPECT_FALSE(data.addKeyMember("Tags"));
    EXPECT_FALSE(data.addKeyMember("Absent"));
    data.clear();
    EXPECT_TRUE(data.isActiveRecordEnabled());
    EXPECT_EQ(data.getKeyMembers(), QStringList{"Mode"});
    EXPECT_TRUE(data.getClassName().isEmpty());
    EXPECT_TRUE(data.getMemberNames().isEmpty());
}

// Converts a stored member in place with the same value rules as the getters: text "7" becomes 7,
// and text "x" becomes true because it is neither empty, "0" nor "False".
TEST(HIntentMembers, ConvertMemberTypeBetweenScalarsOnly)
{
    CHIntent record;
    record.setString("s", "7");
    record.setString("t", "x");
    record.setLongLong("n", 3);
    record.setStringList("l", {"1"});
    EXPECT_TRUE(record.convertMemberType("s", QMetaType::LongLong));
    EXPECT_EQ(record.getMemberType("s"), QMetaType::LongLong);
    EXPECT_EQ(record.getLongLong("s"), 7);
    EXPECT_TRUE(record.convertMemberType("t", QMetaType::Bool));
    EXPECT_TRUE(record.getBool("t"));
    EXPECT_TRUE(record.convertMemberType("n", QMetaType::QString));
    EXPECT_EQ(record.getString("n"), QString("3"));
    // "n" is already text at this point; converting to the current kind succeeds and changes
    // nothing.
    EXPECT_TRUE(record.convertMemberType("n", QMetaType::QString));
    // Lists are refused both as target and as source, even for the one-item list "l" that
    // getString() could read. convertMemberToList() is the way from a scalar to a list.
    EXPECT_FALSE(record.convertMemberType("n", QMetaType::QStringList));
    EXPECT_FALSE(record.convertMemberType("l", QMetaType::QString));
    EXPECT_FALSE(record.convertMemberType("absent", QMetaType::LongLong));
    EXPECT_EQ(record.getMemberType("n"), QMetaType::QString);
}

// resetSystemMembers() creates the absent system members with their defaults, such as -1 for
// attachable_id and empty text for update_at. A member of that name with another kind is left
// alone: the text in h_id and the number in created_at both survive.
TEST(HIntentMembers, ResetSystemMembersKeepsAForeignKind)
{
    CHIntent record;
    record.setString("h_id", "mine");
    record.setLongLong("created_at", 9);
    record.resetSystemMembers();
    EXPECT_EQ(record.getString("h_id"), QString("mine"));
    EXPECT_EQ(record.getLongLong("created_at"), 9);
    EXPECT_EQ(record.getLongLong("attachable_id"), -1);
    EXPECT_EQ(record.getMemberType("attachable_type"), QMetaType::QString);
    EXPECT_EQ(record.getString("update_at"), QString(""));
    // Removal goes by name and ignores the kind, so the text h_id and the numeric created_at
    // disappear too and the record ends up empty.
    record.removeSystemMembers();
    EXPECT_TRUE(record.getMemberNames().isEmpty());
}

// ---- Registered types and lists ----

TEST(HIntentTypes, RegisteredUnderTheirNamesWithSequentialAccess)
{
    // The type name strings must resolve to the ids held in the globals, since code such as
    // recordWith() compares userType() with those globals.
    EXPECT_EQ(QMetaType::type("HSharedPtr"), g_hsharedPtrTypeId);
    EXPECT_EQ(QMetaType::type("HIntentList"), g_hintentListTypeId);
    EXPECT_EQ(QMetaType::type("IntList"), g_intListTypeId);
    EXPECT_EQ(QMetaType::type("DoubleList"), g_doubleListTypeId);
    EXPECT_EQ(QMetaType::type("BoolList"), g_boolListTypeId);
    // Registering a second time must be harmless: the id of IntList has to stay the same, or
    // variants created earlier would no longer match the global.
    registerHIntentTypes();
    EXPECT_EQ(QMetaType::type("IntList"), g_intListTypeId);
    const QVariant list = QVariant::fromValue(IntList{4, 5});
    // Conversion to QVariantList works only when the container is known to Qt as sequential.
    // Fatal, because the loop below relies on that access.
    ASSERT_TRUE(list.canConvert<QVariantList>());
    QList<qlonglong> walked;
    for (const QVariant &item : list.value<QSequentialIterable>())
        walked.append(item.toLongLong());
    EXPECT_EQ(walked, (IntList{4, 5}));
    EXPECT_TRUE(QVariant::fromValue(HIntentList()).canConvert<QVariantList>());
    // A shared pointer to one record is not a container, so it must not pass for a list.
    EXPECT_FALSE(QVariant::fromValue(HSharedPtr()).canConvert<QVariantList>());
}

// One index tried against all five list kinds of the fixture. Each list has two elements, so a
// single ok value holds for the five getters.
struct ItemCase
{
    const char *label;
    // 64 bits wide, so an index above the 32-bit range reaches the getter without being cut down
    // on the way.
    qlonglong index;
    bool ok;
};

void PrintTo(const ItemCase &c, std::ostream *os) { *os << c.label; }

class ListItemTest : public testing::TestWithParam<ItemCase>
{
protected:
    // The values are derived from the index so the test can compute them: ints are 10 * (index +
    // 1) and doubles are 1.5 + index. Both bools are true because false is also the failure value,
    // and a successful read could not be told from a failed one.
    void SetUp() override
    {
        record.setIntList("ints", {10, 20});
        record.setDoubleList("doubles", {1.5, 2.5});
        record.setBoolList("bools", {true, true});
        record.setStringList("texts", {"a", "b"});
        CHIntent element;
        element.setString("n", "e");
        // The list is stored as clones that have this record as their parent, which the test
        // checks through getParent().
        record.setHIntentList("objects", HIntentList{HSharedPtr(new CHIntent(element)),
                                                      HSharedPtr(new CHIntent(element))},
                              false);
    }
    // Built anew for each test, as googletest creates a new fixture object every time. Its address
    // is compared with the parent of the stored elements.
    CHIntent record;
};

TEST_P(ListItemTest, BoundsAndFailureValues)
{
    const ItemCase &c = GetParam();
    // As in the conversion test, the flags start out opposite to the expected result, so each
    // getter has to write its own.
    bool ok[6] = {!c.ok, !c.ok, !c.ok, !c.ok, !c.ok, true};
    const qlonglong i = record.getIntListItem("ints", c.index, &ok[0]);
    const double d = record.getDoubleListItem("doubles", c.index, &ok[1]);
    const bool b = record.getBoolListItem("bools", c.index, &ok[2]);
    const QString s = record.getStringListItem("texts", c.index, &ok[3]);
    const HSharedPtr o = record.getHIntentListItem("objects", c.index, &ok[4]);
    // The slot number is printed on failure and tells which getter was wrong, in the order of the
    // calls above.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(ok[k], c.ok) << k;
    if (c.ok) {
        EXPECT_EQ(i, 10 * (c.index + 1));
        EXPECT_DOUBLE_EQ(d, 1.5 + c.index);
        EXPECT_TRUE(b);
        EXPECT_EQ(s, QString(c.index ? "b" : "a"));
        ASSERT_TRUE(o);
        EXPECT_EQ(o->getParent(), &record);
    } else {
        // Item getters have fallback values of their own: -32768 instead of the -3276890 of
        // getLongLong(), and an empty string that is not null where getString() gives a null one.
        // Callers can tell the cases apart, so these must not be unified.
        EXPECT_EQ(i, -32768);
        EXPECT_DOUBLE_EQ(d, -65335.0);
        EXPECT_FALSE(b);
        EXPECT_EQ(s, QString(""));
        EXPECT_FALSE(s.isNull());
        EXPECT_FALSE(o);
    }
}

// Index 2 is one past the end. 4294967296 is 2^32 and its low 32 bits are 0, so a getter that
// narrowed the index to int would wrongly return the first element.
INSTANTIATE_TEST_SUITE_P(Items, ListItemTest,
                         testing::Values(ItemCase{"first", 0, true}, ItemCase{"last", 1, true},
                                         ItemCase{"negative", -1, false},
                                         ItemCase{"size", 2, false},
                                         ItemCase{"beyond_32_bits", 4294967296LL, false}),
                         [](const testing::TestParamInfo<ItemCase> &info) { return info.param.label; });

// List getters do not convert between kinds: reading a string list as an int list gives an empty
// list and ok false. The returned list alone cannot tell that from a list that really is empty.
TEST(HIntentLists, ExactKindsSizesAndRemoval)
{
    CHIntent record;
    record.setStringList("texts", {"a"});
    record.setIntList("empty", {});
    record.setString("s", "x");
    bool ok = true;
    EXPECT_TRUE(record.getIntList("texts", &ok).isEmpty());
    EXPECT_FALSE(ok);
    // -1 stands for "no list here", whether the member is absent or a scalar; 0 is reserved for an
    // existing list without items.
    EXPECT_EQ(record.getListSize("s"), -1);
    EXPECT_EQ(record.getListSize("absent"), -1);
    EXPECT_EQ(record.getListSize("empty"), 0);
    // Works although the list has no items, because the member exists and its kind is known.
    EXPECT_TRUE(record.addIntListItem("empty", 3));
    EXPECT_TRUE(record.addIntListItem("empty", 4));
    EXPECT_EQ(record.getIntList("empty", &ok), (IntList{3, 4}));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(record.removeListItem("empty", 0));
    // Removing index 0 shifted 4 to the front and left one item, so index 1 is now out of range.
    EXPECT_FALSE(record.removeListItem("empty", 1));
    EXPECT_FALSE(record.removeListItem("s", 0));
    EXPECT_EQ(record.getIntList("empty"), IntList{4});
    EXPECT_EQ(record.getMemberType("empty"), g_intListTypeId);
}

// A scalar becomes a one-item list of its own kind, 5 becoming {5}. An object is cloned into the
// new list, and the clone has the record as its parent.
TEST(HIntentLists, ConvertMemberToList)
{
    CHIntent record;
    record.setLongLong("n", 5);
    record.setBool("b", true);
    record.setDouble("d", 1.5);
    record.setString("s", "x");
    CHIntent child;
    child.setString("name", "c");
    record.setHIntent("o", &child, false);
    // Holding this pointer keeps the former object alive after the conversion, so the comparison
    // below is between two live objects.
    const HSharedPtr before = record.getHIntent("o");
    for (const char *name : {"n", "b", "d", "s", "o"})
        EXPECT_TRUE(record.convertMemberToList(name)) << name;
    EXPECT_EQ(record.getIntList("n"), IntList{5});
    EXPECT_EQ(record.getBoolList("b"), BoolList{true});
    EXPECT_EQ(record.getDoubleList("d"), DoubleList{1.5});
    EXPECT_EQ(record.getStringList("s"), QStringList{"x"});
    const HIntentList objects = record.getHIntentList("o");
    ASSERT_EQ(objects.size(), 1);
    EXPECT_NE(objects.first(), before);
    EXPECT_EQ(objects.first()->getString("name"), QString("c"));
    EXPECT_EQ(objects.first()->getParent(), &record);
    // "n" is a list by now, and a list is not wrapped a second time.
    EXPECT_FALSE(record.convertMemberToList("n"));
    EXPECT_FALSE(record.convertMemberToList("absent"));
}

// ---- Nested objects ----

TEST(HIntentNested, StoresResetClonesAndHandsOutTheStoredRecord)
{
    CTestItem given;
    given.setLongLong("h_id", 42);
    CHIntent holder;
    // Gives the argument a parent of its own, to prove that storing it re-parents the stored clone
    // and leaves the caller's object as it was.
    given.setParent(&holder);
    CHIntent record;
    // The last argument asks for the system members of the stored clone to be reset: h_id turns
    // from 42 into -1 in the record while the caller's object keeps 42. The "kept" call below
    // passes false and retains 42.
    ASSERT_TRUE(record.setHIntent("item", &given, true));
    const HSharedPtr stored = record.getHIntent("item");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.data(), &given);
    EXPECT_EQ(stored->getLongLong("h_id"), -1);
    EXPECT_EQ(given.getLongLong("h_id"), 42);
    EXPECT_EQ(given.getParent(), &holder);
    EXPECT_EQ(stored->getParent(), &record);
    // Storing through a CHIntent pointer must not slice the object; the clone is still a
    // CTestItem.
    EXPECT_NE(dynamic_cast<CTestItem *>(stored.data()), nullptr);
    // getHIntent() returns the stored object itself, so a write through it is seen by the next
    // reader of the record. Only the way in makes a copy.
    stored->setString("Name", "changed");
    EXPECT_EQ(record.getHIntent("item")->getString("Name"), QString("changed"));
    EXPECT_TRUE(given.getString("Name").isEmpty());

    ASSERT_TRUE(record.setHIntent("kept", &given, false));
    EXPECT_EQ(record.getHIntent("kept")->getLongLong("h_id"), 42);
}

// Null objects, whether raw or shared, are refused without creating the member. A text member
// accepts neither an object nor a list of objects.
TEST(HIntentNested, RefusalsLeaveTheRecordUnchanged)
{
    CHIntent record;
    record.setString("s", "x");
    // The cast selects the raw pointer overload; the next line covers the shared pointer one.
    EXPECT_FALSE(record.setHIntent("o", static_cast<CHIntent *>(nullptr), true));
    EXPECT_FALSE(record.setHIntent("o", HSharedPtr(), true));
    CHIntent value;
    EXPECT_FALSE(record.setHIntent("s", &value, true));
    EXPECT_FALSE(record.setHIntentList("s", HIntentList{HSharedPtr(new CHIntent)}, true));
    EXPECT_FALSE(record.hasMember("o"));
    EXPECT_EQ(record.getString("s"), QString("x"));
    bool ok = true;
    EXPECT_FALSE(record.getHIntent("s", &ok));
    EXPECT_FALSE(ok);
}

// Three elements go in and two are stored, in their original order, so positions after a null
// shift down by one.
TEST(HIntentNested, ObjectListDropsNullsAndIsIndependentOfTheCaller)
{
    const HSharedPtr a(new CTestItem), b(new CTestItem);
    a->setString("Name", "a");
    b->setString("Name", "b");
    CHIntent record;
    ASSERT_TRUE(record.setHIntentList("items", HIntentList{a, HSharedPtr(), b}, true));
    // Changed after the list was stored. The stored clone still says "a"; only the item added
    // further down, cloned at that later moment, says "changed".
    a->setString("Name", "changed");
    const HIntentList stored = record.getHIntentList("items");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0)->getString("Name"), QString("a"));
    EXPECT_EQ(stored.at(1)->getString("Name"), QString("b"));
    // Passing a.data() is sound because the item is cloned: the shared pointer remains the owner
    // of the original.
    EXPECT_TRUE(record.addHIntentListItem("items", a.data(), false));
    EXPECT_EQ(record.getListSize("items"), 3);
    EXPECT_EQ(record.getHIntentListItem("items", 2)->getString("Name"), QString("changed"));
}

// The nested object is shared and can outlive its holder, while the parent is a plain pointer that
// does not keep the holder alive. The link therefore has to be cleared when the holder is
// destroyed, or getParent() would return a dangling pointer.
TEST(HIntentNested, ParentLinkDoesNotOutliveTheHolder)
{
    HSharedPtr kept;
    {
        CHIntent holder;
        CHIntent child;
        holder.setHIntent("child", &child, false);
        kept = holder.getHIntent("child");
        EXPECT_EQ(kept->getParent(), &holder);
    }
    EXPECT_EQ(kept->getParent(), nullptr);
}

TEST(HIntentNested, PathLookupAndRecursiveReset)
{
    CHIntent root; // not active-record
    root.setLongLong("h_id", 5);
    CTestData data;
    data.setLongLong("h_id", 6);
    CTestItem deep;
    deep.setLongLong("h_id", 7);
    // clone() returns a raw pointer that the caller owns, and the HSharedPtr takes it over. The
    // list and the "Item" member below get separate copies, each with h_id 7.
    data.setHIntentList("Items", HIntentList{HSharedPtr(deep.clone())}, false);
    data.setHIntent("Item", &deep, false);
    root.setHIntent("data", &data, false);
    root.setString("text", "x");

    // Each name but the last must lead to an object in which the next one is looked up.
    const HSharedPtr item = root.getHIntentByPath({"data", "Item"});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getLongLong("h_id"), 7);
    // Null results in turn: a text member in the middle of the path, an empty path, and a last
    // name that holds text rather than an object.
    EXPECT_FALSE(root.getHIntentByPath({"text", "Item"}));
    EXPECT_FALSE(root.getHIntentByPath({}));
    EXPECT_FALSE(root.getHIntentByPath({"data", "Mode"}));

    // The root keeps h_id 5 because it is not active-record, yet the walk still goes on into its
    // children, both single objects and list elements.
    root.resetSystemMembersRecursive();
    EXPECT_EQ(root.getLongLong("h_id"), 5);
    EXPECT_EQ(root.getHIntent("data")->getLongLong("h_id"), -1);
    // item was fetched before the reset and still sees it, since it points to the stored object
    // and not to a copy.
    EXPECT_EQ(item->getLongLong("h_id"), -1);
    EXPECT_EQ(root.getHIntent("data")->getHIntentListItem("Items", 0)->getLongLong("h_id"), -1);
}

// ---- Copy, clone and assignment ----

TEST(HIntentCopy, CloneKeepsDynamicClassIdentityAndParent)
{
    CHIntent holder;
    CTestData data;
    data.setLongLong("h_id", 12);
    data.setParent(&holder);
    // clone() hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<CHIntent> copy(data.clone());
    ASSERT_NE(dynamic_cast<CTestData *>(copy.get()), nullptr);
    EXPECT_EQ(copy->getClassName(), QString("CTestData"));
    EXPECT_EQ(copy->getLongLong("h_id"), 12);
    // The clone takes over the parent link of its source. Its nested objects, however, are cloned
    // as well and point to the new copy, as checked below.
    EXPECT_EQ(copy->getParent(), &holder);
    EXPECT_TRUE(copy->isActiveRecordEnabled());
    EXPECT_EQ(copy->getMemberNames().size(), data.getMemberNames().size());
    EXPECT_TRUE(copy->validateForSave());

    const HSharedPtr nested = copy->getHIntent("Item");
    ASSERT_TRUE(nested);
    EXPECT_NE(nested, data.getHIntent("Item"));
    EXPECT_EQ(nested->getParent(), copy.get());
    nested->setString("Name", "copy");
    EXPECT_TRUE(data.getHIntent("Item")->getString("Name").isEmpty());
}

// Copying skips null elements, so a list of three with a null in the middle arrives with two. Each
// remaining element is cloned with its own dynamic class and gets the copy as its parent.
TEST(HIntentCopy, ObjectListWithANullElementCopiesTheOthers)
{
    CHIntent source;
    const HSharedPtr a(new CTestItem), b(new CTestOther);
    source.setHIntentList("list", HIntentList{a, b}, false);
    // A null element can only come in through the value itself.
    *source.findMember("list") = QVariant::fromValue(
        HIntentList{source.getHIntentListItem("list", 0), HSharedPtr(),
                    source.getHIntentListItem("list", 1)});
    CHIntent copy(source);
    const HIntentList list = copy.getHIntentList("list");
    ASSERT_EQ(list.size(), 2);
    EXPECT_NE(dynamic_cast<CTestItem *>(list.at(0).data()), nullptr);
    EXPECT_NE(dynamic_cast<CTestOther *>(list.at(1).data()), nullptr);
    EXPECT_NE(list.at(0), source.getHIntentListItem("list", 0));
    EXPECT_EQ(list.at(1)->getParent(), &copy);
}

TEST(HIntentCopy, AssignmentTakesClassAndMembersButKeepsTheDynamicClass)
{
    CHIntent plain("CKELBData");
    plain.setString("only", "x");
    CTestData data;
    // Assigning through the base reference runs the assignment of CHIntent alone. It replaces
    // class name, members and active-record flag, while the C++ type of the object cannot change,
    // so clone() still makes a CTestData.
    CHIntent &asBase = data;
    asBase = plain;
    EXPECT_EQ(data.getClassName(), QString("CKELBData"));
    EXPECT_EQ(data.getMemberNames(), QStringList{"only"});
    EXPECT_FALSE(data.isActiveRecordEnabled());
    std::unique_ptr<CHIntent> copy(data.clone());
    EXPECT_NE(dynamic_cast<CTestData *>(copy.get()), nullptr);

    CTestData self;
    self.setString("Mode", "manual");
    CHIntent &selfBase = self;
    // Self-assignment must not clear the members before reading them. Nested objects still have to
    // point to the same owner afterwards.
    selfBase = self;
    EXPECT_EQ(self.getString("Mode"), QString("manual"));
    EXPECT_EQ(self.getClassName(), QString("CTestData"));
    EXPECT_EQ(self.getHIntent("Item")->getParent(), &self);
}

// The source of the assignment lives inside its target. The new members have to be copied before
// the old ones are released, otherwise inner would be destroyed while it is being read. Afterwards
// the former grandchild hangs directly below root, with root as its parent.
TEST(HIntentCopy, AssigningFromOwnSubtreeIsSafe)
{
    CHIntent root;
    CHIntent child;
    CHIntent grandchild;
    grandchild.setString("leaf", "g");
    child.setHIntent("next", &grandchild, false);
    child.setString("name", "c");
    root.setHIntent("child", &child, false);
    CHIntent *inner = root.getHIntent("child").data();
    root = *inner; // root held the only reference to inner
    EXPECT_EQ(root.getString("name"), QString("c"));
    ASSERT_TRUE(root.getHIntent("next"));
    EXPECT_EQ(root.getHIntent("next")->getString("leaf"), QString("g"));
    EXPECT_EQ(root.getHIntent("next")->getParent(), &root);
}

TEST(HIntentCopy, DataClassRoundTripsThroughCloneAndAssignment)
{
    CTestData data;
    data.setLongLong("PollingIntervalInMinutes", 15);
    data.setStringList("Tags", {"a", "b"});
    data.setIntList("Counts", {1, 2});
    data.setDoubleList("Weights", {0.25});
    data.setBoolList("Flags", {true, false});
    CTestItem item;
    item.setString("Name", "disk");
    // The same local item is added twice; each call stores a clone of its own, so the list has two
    // separate elements.
    data.addHIntentListItem("Items", &item, true);
    data.addHIntentListItem("Items", &item, true);

    std::unique_ptr<CHIntent> copy(data.clone());
    CTestData assigned;
    // The cast makes both sides CTestData, so its own assignment is used here rather than the one
    // of the base as in the test above.
    assigned = *static_cast<CTestData *>(copy.get());
    for (const CHIntent *r : {static_cast<const CHIntent *>(copy.get()),
                              static_cast<const CHIntent *>(&assigned)}) {
        EXPECT_EQ(r->getLongLong("PollingIntervalInMinutes"), 15);
        EXPECT_EQ(r->getStringList("Tags"), (QStringList{"a", "b"}));
        EXPECT_EQ(r->getIntList("Counts"), (IntList{1, 2}));
        EXPECT_EQ(r->getDoubleList("Weights"), DoubleList{0.25});
        EXPECT_EQ(r->getBoolList("Flags"), (BoolList{true, false}));
        EXPECT_EQ(r->getListSize("Items"), 2);
        EXPECT_EQ(r->getHIntentListItem("Items", 1)->getString("Name"), QString("disk"));
        // The parent has to be the record being examined, not the one the element was copied from.
        EXPECT_EQ(r->getHIntentListItem("Items", 1)->getParent(), r);
        EXPECT_TRUE(r->validateForSave());
    }
}

// newInstance() copies neither members nor class name: the record named CZUVData yields one named
// CHIntent. For a derived class the constructor defaults come back, such as "auto" for Mode in
// place of "manual".
TEST(HIntentCopy, NewInstanceIsADefaultObjectOfTheDynamicClass)
{
    CHIntent plain("CZUVData");
    plain.setString("x", "y");
    std::unique_ptr<CHIntent> fresh(plain.newInstance());
    EXPECT_EQ(fresh->getClassName(), QString("CHIntent"));
    EXPECT_TRUE(fresh->getMemberNames().isEmpty());
    CTestData data;
    data.setString("Mode", "manual");
    std::unique_ptr<CHIntent> other(data.newInstance());
    EXPECT_EQ(other->getString("Mode"), QString("auto"));
    EXPECT_EQ(other->getLongLong("h_id"), -1);
}

// System members, the x__attr_id member and the names passed as excluded are not copied; the
// remaining ones are, with nested objects cloned, reset and given the target as parent.
TEST(HIntentCopy, CopyMembersToSkipsIdentityAttributesAndExcluded)
{
    const HSharedPtr source(new CHIntent);
    source->resetSystemMembers();
    source->setLongLong("h_id", 3);
    source->setString("Mode", "m");
    source->setString("x__attr_id", "a");
    // 2^32 + 1 arrives in the target as 1, the low 32 bits, as with getInt().
    source->setLongLong("big", 4294967297LL);
    source->setString("kind", "text");
    source->setStringList("tags", {"t"});
    CTestItem child;
    child.setLongLong("h_id", 9);
    source->setHIntent("child", &child, false);
    const HSharedPtr target(new CHIntent);
    // The target already has "kind" as a number, so the text from the source is refused and 5
    // stays. One refused member does not make the whole call fail.
    target->setLongLong("kind", 5);
    ASSERT_TRUE(source->copyMembersTo(target, {"Mode"}));
    EXPECT_FALSE(target->hasMember("Mode"));
    EXPECT_FALSE(target->hasMember("x__attr_id"));
    EXPECT_FALSE(target->hasMember("h_id"));
    EXPECT_EQ(target->getLongLong("big"), 1);
    EXPECT_EQ(target->getLongLong("kind"), 5);
    EXPECT_EQ(target->getStringList("tags"), QStringList{"t"});
    EXPECT_EQ(target->getHIntent("child")->getLongLong("h_id"), -1);
    EXPECT_EQ(target->getHIntent("child")->getParent(), target.data());

    const HSharedPtr identityOnly(new CHIntent);
    identityOnly->resetSystemMembers();
    // Returns false when there is nothing to copy, as with a source that has system members alone,
    // and also when either end is null.
    EXPECT_FALSE(CHIntent::copyMembersTo(identityOnly, target, {}));
    EXPECT_FALSE(CHIntent::copyMembersTo(source, HSharedPtr(), {}));
    EXPECT_FALSE(CHIntent::copyMembersTo(HSharedPtr(), target, {}));
}

// ---- Registry and the check before saving ----

TEST(HIntentRegistry, FirstRegistrationWins)
{
    // Holding the prototype allows a comparison by pointer after the second registration, which
    // must neither replace it nor fail loudly. Replacing it would also disturb the other tests
    // that rely on CTestData being registered.
    const HSharedPtr first = CHIntent::getPrototype("CTestData");
    ASSERT_TRUE(first);
    CHIntent::registerClass("CTestData", HSharedPtr(new CTestOther));
    EXPECT_EQ(CHIntent::getPrototype("CTestData"), first);
    EXPECT_TRUE(CHIntent::isClassRegistered("CTestItem"));
    EXPECT_FALSE(CHIntent::isClassRegistered("CNotRegistered"));
    EXPECT_FALSE(CHIntent::getPrototype("CNotRegistered"));
}

TEST(HIntentRegistry, CreateByClassNameWithAndWithoutFallback)
{
    std::unique_ptr<CHIntent> data(CHIntent::createByClassName("CTestData", false));
    ASSERT_NE(dynamic_cast<CTestData *>(data.get()), nullptr);
    EXPECT_EQ(data->getLongLong("h_id"), -1);
    EXPECT_EQ(data->getString("Mode"), QString("auto"));
    EXPECT_TRUE(data->isActiveRecordEnabled());

    // With the fallback an unregistered name gives a plain CHIntent that carries the requested
    // class name but has no members and no active-record flag. Without it the result is null, so
    // callers passing false must check.
    std::unique_ptr<CHIntent> plain(CHIntent::createByClassName("CUnknown", true));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getClassName(), QString("CUnknown"));
    EXPECT_TRUE(plain->getMemberNames().isEmpty());
    EXPECT_FALSE(plain->isActiveRecordEnabled());
    EXPECT_EQ(CHIntent::createByClassName("CUnknown", false), nullptr);
}

// One change to a freshly built CTestData and the expected outcome of the check. An empty messages
// list is a statement too: the check must then print nothing at all.
struct ValidateCase
{
    const char *label;
    std::function<void(CTestData &)> change;
    bool valid;
    std::vector<std::string> messages; // each must appear in the output
};

void PrintTo(const ValidateCase &c, std::ostream *os) { *os << c.label; }

class ValidateTest : public testing::TestWithParam<ValidateCase>
{
};

// validateForSave() compares the record with the prototype registered under its class name and
// reports differences as printed text, so both the result and the output are examined.
TEST_P(ValidateTest, ChecksAgainstThePrototype)
{
    const ValidateCase &c = GetParam();
    CTestData data;
    c.change(data);
    // Opened after the change was applied, so only the output of the check itself is collected.
    zuvtest::OutputCapture capture(1);
    const bool valid = data.validateForSave();
    // Ends the capture before the first expectation, which keeps googletest's own failure reports
    // out of the collected text.
    const std::string output = capture.finish();
    EXPECT_EQ(valid, c.valid);
    for (const std::string &message : c.messages)
        EXPECT_NE(output.find(message), std::string::npos) << output;
    if (c.messages.empty()) {
        EXPECT_EQ(output, "");
    }
}

// Stops right before the part that names the array's first object. The end of the message, with
// the index, is matched as a separate piece.
const char *const kItemsMismatch = "Save failed : HIntent array Items has mismatched objects. Array "
                                   "start with = ";

// A missing or extra member, a changed kind and a failing nested object or list element all make
// the check fail. For a list element of another class than the first one, a mismatch line with the
// zero-based index follows the element's own message.
INSTANTIATE_TEST_SUITE_P(
    Messages, ValidateTest,
    testing::Values(
        ValidateCase{"as_constructed", [](CTestData &) {}, true, {}},
        ValidateCase{"unregistered_class", [](CTestData &d) { d.setClassName("CElsewhere"); },
                     false,
                     {"Save failed : class CElsewhere is not registered with CHIntent\n"}},
        ValidateCase{"extra_member", [](CTestData &d) { d.setString("Extra", "x"); }, false,
                     {"Save failed : Original registered members list:\n ",
                      " \n Current saveing members list: \n ", "Extra"}},
        ValidateCase{"renamed_member",
                     [](CTestData &d) {
                         // Removing one member and adding another keeps the member count equal, so
                         // the difference has to be found by name. The absent Mode is reported as
                         // a type difference.
                         d.removeMember("Mode");
                         d.setString("Other", "x");
                     },
                     false,
                     {"Save failed : CTestData registered member Mode type is different from "
                      "the saving member type\n"}},
        ValidateCase{"changed_kind",
                     [](CTestData &d) {
                         // The member has to be removed first: setString() on the existing
                         // longlong would be refused and the record would stay valid.
                         d.removeMember("PollingIntervalInMinutes");
                         d.setString("PollingIntervalInMinutes", "60");
                     },
                     false,
                     {"Save failed : CTestData registered member PollingIntervalInMinutes type "
                      "is different from the saving member type\n"}},
        ValidateCase{"nested_fails",
                     [](CTestData &d) { d.getHIntent("Item")->setString("Extra", "x"); }, false,
                     {"Save failed : Original registered members list:"}},
        ValidateCase{"list_of_valid_items",
                     [](CTestData &d) {
                         CTestItem item;
                         d.addHIntentListItem("Items", &item, true);
                         d.addHIntentListItem("Items", &item, true);
                     },
                     true,
                     {}},
        ValidateCase{"mismatched_second_element",
                     [](CTestData &d) {
                         CTestItem item;
                         CTestOther other;
                         // Recreates Seen with a kind that differs from the registered one, so the
                         // second element fails on its own account besides being of another class
                         // than the first.
                         other.removeMember("Seen");
                         other.setLongLong("Seen", 1);
                         d.addHIntentListItem("Items", &item, true);
                         d.addHIntentListItem("Items", &other, true);
                     },
                     false,
                     {"Save failed : CTestOther registered member Seen type is different",
                      kItemsMismatch, " at index 1\n"}},
        ValidateCase{"same_class_element_fails",
                     [](CTestData &d) {
                         CTestItem item;
                         d.addHIntentListItem("Items", &item, true);
                         // The first element was cloned by the call above, so the extra member
                         // reaches the second element only.
                         item.setString("Extra", "x");
                         d.addHIntentListItem("Items", &item, true);
                     },
                     false,
                     {"Save failed : Original registered members list:"}}),
    [](const testing::TestParamInfo<ValidateCase> &info) { return info.param.label; });

// The table above can demand that messages appear but not that one is absent. When the failing
// element has the same class as the first, the mismatch line must not be printed, and this test
// covers that.
TEST(HIntentRegistry, SameClassFailureHasNoMismatchLine)
{
    CTestData data;
    CTestItem item;
    data.addHIntentListItem("Items", &item, true);
    item.setString("Extra", "x");
    data.addHIntentListItem("Items", &item, true);
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(data.validateForSave());
    EXPECT_EQ(capture.finish().find("mismatched"), std::string::npos);
}

} // namespace
