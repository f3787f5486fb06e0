// A record of 20 members with a list of 500 nested records of 10 members:
// building, cloning (and writing each nested record of the clone) and reading
// it, beside the same done to the same data held in plain QVariantMaps. Items are nested records, so the per-item rates
// compare directly.
#include "hintent.h"

#include <QVariantMap>
#include <benchmark/benchmark.h>

namespace {

// Nested records under each root on both sides, and also the item count per iteration: 1,000
// iterations report 500,000 items. The root's own members are not counted.
const int kNested = 500;

// Cycles through four member types by index, so ten members give three integers, three strings,
// two doubles and two booleans. With seed 3 the first four are 3, "value 4", 3.5 and true.
// membersAsMap must stay in step with this, or the two sides no longer hold the same data.
void fillMembers(CHIntent &record, int count, int seed)
{
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("member%1").arg(i);
        switch (i % 4) {
        case 0: record.setLongLong(name, seed + i); break;
        case 1: record.setString(name, QStringLiteral("value %1").arg(seed + i)); break;
        case 2: record.setDouble(name, seed * 0.5 + i); break;
        default: record.setBool(name, (seed + i) % 2 == 0); break;
        }
    }
}

HSharedPtr buildRecord()
{
    HSharedPtr root(new CHIntent("CBenchRoot"));
    // Nineteen plain members, since the "children" list below is the twentieth.
    fillMembers(*root, 19, 0);
    root->setHIntentList(QStringLiteral("children"), HIntentList(), false);
    // One child object is refilled under the same ten names on every pass and dies when this
    // function returns, so the list has to hold records of its own and not this address.
    CHIntent child("CBenchChild");
    for (int i = 0; i < kNested; ++i) {
        fillMembers(child, 10, i);
        root->addHIntentListItem(QStringLiteral("children"), &child, false);
    }
    return root;
}

QVariantMap membersAsMap(int count, int seed)
{
    QVariantMap map;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("member%1").arg(i);
        switch (i % 4) {
        // The cast makes the variant hold a 64-bit integer, matching setLongLong on the record
        // side; without it the map would store a plain int.
        case 0: map.insert(name, qlonglong(seed + i)); break;
        case 1: map.insert(name, QStringLiteral("value %1").arg(seed + i)); break;
        case 2: map.insert(name, seed * 0.5 + i); break;
        default: map.insert(name, (seed + i) % 2 == 0); break;
        }
    }
    return map;
}

QVariantMap buildMap()
{
    QVariantMap root = membersAsMap(19, 0);
    QVariantList children;
    for (int i = 0; i < kNested; ++i)
        children.append(membersAsMap(10, i));
    // The children go in once, as a finished list, where buildRecord appends to a list already
    // inside its root.
    root.insert(QStringLiteral("children"), children);
    return root;
}

void BM_BuildRecord(benchmark::State &state)
{
    // The returned tree is a temporary that dies at the end of the statement, so each iteration
    // times its destruction as well as its construction. The map benchmark below does the same.
    for (auto _ : state)
        benchmark::DoNotOptimize(buildRecord());
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_BuildRecord);

void BM_BuildQVariantMap(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(buildMap());
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_BuildQVariantMap);

// A clone shares each member table with its source until it is written, as a
// QVariantMap copy does: both sides copy the whole tree, then write one member
// of every nested record, which makes each of those tables a copy of its own.
void BM_CloneRecordAndWriteEachChild(benchmark::State &state)
{
    const HSharedPtr root = buildRecord();
    const QString name = QStringLiteral("member0");
    for (auto _ : state) {
        // clone() hands over a raw pointer that the caller owns; the unique_ptr frees the whole
        // copy inside the timed loop, just as the map copy is destroyed there.
        std::unique_ptr<CHIntent> copy(root->clone());
        const HIntentList children = copy->getHIntentList(QStringLiteral("children"));
        // Writes go through the shared pointers, so nothing is put back into the list afterwards.
        // "member0" already exists in each child, so its value is replaced and the table does not
        // grow.
        for (const HSharedPtr &child : children)
            child->setLongLong(name, -1);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_CloneRecordAndWriteEachChild);

void BM_CopyQVariantMapAndWriteEachChild(benchmark::State &state)
{
    const QVariantMap root = buildMap();
    const QString name = QStringLiteral("member0");
    const QString key = QStringLiteral("children");
    for (auto _ : state) {
        QVariantMap copy = root;
        QVariantList children = copy.value(key).toList();
        // Iterating by non-const reference detaches the list from the one in root. Each toMap()
        // still shares its table with the stored item, so the insert is what forces that table to
        // be copied.
        for (QVariant &item : children) {
            QVariantMap child = item.toMap();
            child.insert(name, qlonglong(-1));
            item = child;
        }
        // Maps and lists are values here: without assigning the child to its item and putting the
        // list back under its key, the changes would be lost with the temporaries.
        copy.insert(key, children);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_CopyQVariantMapAndWriteEachChild);

void BM_ReadRecord(benchmark::State &state)
{
    const HSharedPtr root = buildRecord();
    // Member names are built before the loop, so only lookups and conversions are timed, not
    // string formatting.
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names.append(QStringLiteral("member%1").arg(i));
    for (auto _ : state) {
        qlonglong sum = 0;
        const HIntentList children = root->getHIntentList(QStringLiteral("children"));
        for (const HSharedPtr &child : children) {
            // The index picks the getter: members 0 to 3 are integer, string, double and boolean
            // in fillMembers. The child with seed 3 adds 3, then 7 for the length of "value 4",
            // then 3 from 3.5 cut to an integer, then 1 for true: 14 in all.
            sum += child->getLongLong(names.at(0));
            sum += child->getString(names.at(1)).size();
            sum += qlonglong(child->getDouble(names.at(2)));
            sum += child->getBool(names.at(3));
        }
        // Using the sum keeps the compiler from dropping the reads as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_ReadRecord);

void BM_ReadQVariantMap(benchmark::State &state)
{
    const QVariantMap root = buildMap();
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names.append(QStringLiteral("member%1").arg(i));
    for (auto _ : state) {
        qlonglong sum = 0;
        const QVariantList children = root.value(QStringLiteral("children")).toList();
        // The list is const, so iterating does not detach it, and toMap() shares the stored table.
        // This loop copies no members and arrives at the same sum as the record side.
        for (const QVariant &item : children) {
            const QVariantMap child = item.toMap();
            sum += child.value(names.at(0)).toLongLong();
            sum += child.value(names.at(1)).toString().size();
            sum += qlonglong(child.value(names.at(2)).toDouble());
            sum += child.value(names.at(3)).toBool();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_ReadQVariantMap);

} // namespace
