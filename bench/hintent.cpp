// A record of 20 members with a list of 500 nested records of 10 members:
// building, cloning and reading it, beside a deep copy of the same data held
// in plain QVariantMaps. Items are nested records, so the per-item rates
// compare directly.
#include "hintent.h"

#include <QVariantMap>
#include <benchmark/benchmark.h>

namespace {

const int kNested = 500;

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
    fillMembers(*root, 19, 0);
    root->setHIntentList(QStringLiteral("children"), HIntentList(), false);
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
    root.insert(QStringLiteral("children"), children);
    return root;
}

// A copy that owns every map and list of its own, as a clone does.
QVariant deepCopy(const QVariant &value)
{
    if (value.userType() == QMetaType::QVariantMap) {
        QVariantMap copy;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            copy.insert(it.key(), deepCopy(it.value()));
        return copy;
    }
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList copy;
        const QVariantList list = value.toList();
        copy.reserve(list.size());
        for (const QVariant &item : list)
            copy.append(deepCopy(item));
        return copy;
    }
    return value;
}

void BM_BuildRecord(benchmark::State &state)
{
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

void BM_CloneRecord(benchmark::State &state)
{
    const HSharedPtr root = buildRecord();
    for (auto _ : state) {
        std::unique_ptr<CHIntent> copy(root->clone());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_CloneRecord);

void BM_DeepCopyQVariantMap(benchmark::State &state)
{
    const QVariant root = buildMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(deepCopy(root));
    state.SetItemsProcessed(state.iterations() * kNested);
}
BENCHMARK(BM_DeepCopyQVariantMap);

void BM_ReadRecord(benchmark::State &state)
{
    const HSharedPtr root = buildRecord();
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names.append(QStringLiteral("member%1").arg(i));
    for (auto _ : state) {
        qlonglong sum = 0;
        const HIntentList children = root->getHIntentList(QStringLiteral("children"));
        for (const HSharedPtr &child : children) {
            sum += child->getLongLong(names.at(0));
            sum += child->getString(names.at(1)).size();
            sum += qlonglong(child->getDouble(names.at(2)));
            sum += child->getBool(names.at(3));
        }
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
