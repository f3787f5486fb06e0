// An inventory-sized vital document (500 components of 20 members) saved and
// loaded, beside raw jsoncpp parsing and writing the same text; and update
// manager reports of 5,000 and 20,000 repeated elements loaded with the plain
// XML reader, beside a bare token scan of the same file.
//
// The document benchmarks write /opt/zuv/vital, so they run only inside the
// sandbox:  sim/zuv-sandbox --no-sim -- build/release/bench/bench_documents
#include "hintent.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <linux/magic.h>
#include <sys/vfs.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

const int kComponents = 500;
const int kMembers = 20;

HSharedPtr inventory()
{
    HSharedPtr document(new CHIntent("CSystemInventory"));
    document->setString("ServerName", "host-01");
    HIntentList components;
    for (int c = 0; c < kComponents; ++c) {
        HSharedPtr component(new CHIntent("Component"));
        for (int m = 0; m < kMembers; ++m) {
            const QString name = QStringLiteral("Member%1").arg(m);
            switch (m % 4) {
            case 0: component->setString(name, QStringLiteral("value %1.%2 \"q\"").arg(c).arg(m)); break;
            case 1: component->setLongLong(name, c * 1000 + m); break;
            case 2: component->setBool(name, (c + m) % 2 == 0); break;
            default: component->setDouble(name, c + m / 8.0); break;
            }
        }
        components.append(component);
    }
    document->setHIntentList("Components", components, false);
    return document;
}

bool insideSandbox()
{
    struct statfs info;
    return ::statfs("/opt/zuv", &info) == 0 && info.f_type == TMPFS_MAGIC
           && QDir().mkpath("/opt/zuv/vital");
}

void BM_SaveAndLoadDocument(benchmark::State &state)
{
    if (!insideSandbox()) {
        state.SkipWithError("run inside sim/zuv-sandbox (writes /opt/zuv/vital)");
        return;
    }
    const HSharedPtr document = inventory();
    for (auto _ : state) {
        bool ok = false;
        CHIntent::saveJSONDocument(document, "CSystemInventory", &ok);
        const HSharedPtr back = CHIntent::loadJSONDocument("CSystemInventory", &ok);
        if (!ok || back->getListSize("Components") != kComponents)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_SaveAndLoadDocument)->Unit(benchmark::kMillisecond);

void BM_ToAndFromJSONString(benchmark::State &state)
{
    const HSharedPtr document = inventory();
    for (auto _ : state) {
        const HSharedPtr back = CHIntent::fromJSONString(document->toJSONString());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ToAndFromJSONString)->Unit(benchmark::kMillisecond);

// Baseline: jsoncpp alone parsing and writing the same text.
void BM_RawJsoncppParseAndWrite(benchmark::State &state)
{
    const std::string text = inventory()->toJSONString().toStdString();
    Json::FastWriter writer;
    for (auto _ : state) {
        Json::Value root;
        Json::Reader().parse(text, root, false);
        const std::string out = writer.write(root);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RawJsoncppParseAndWrite)->Unit(benchmark::kMillisecond);

QString reportFile(int elements)
{
    const QString path = QDir::tempPath() + QStringLiteral("/bench-report-%1.xml").arg(elements);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return path;
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DravReport version=\"3.1\">\n");
    for (int i = 0; i < elements; ++i) {
        file.write(QStringLiteral("  <component name=\"c%1\" status=\"installed\"><version>1.%1</version>"
                                  "<log>done</log></component>\n")
                       .arg(i)
                       .toUtf8());
    }
    file.write("</DravReport>\n");
    return path;
}

void BM_LoadXMLFile(benchmark::State &state)
{
    const int elements = static_cast<int>(state.range(0));
    const QString path = reportFile(elements);
    for (auto _ : state) {
        const HSharedPtr report = CHIntent::loadXMLFile(path);
        if (!report || report->getListSize("component") != elements)
            state.SkipWithError("report not read");
        benchmark::DoNotOptimize(report);
    }
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_LoadXMLFile)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Baseline: the stream reader alone walking every token of the same file.
void BM_RawXmlTokenScan(benchmark::State &state)
{
    const int elements = static_cast<int>(state.range(0));
    const QString path = reportFile(elements);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        QXmlStreamReader reader(&file);
        int starts = 0;
        while (!reader.atEnd())
            starts += reader.readNext() == QXmlStreamReader::StartElement;
        benchmark::DoNotOptimize(starts);
    }
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_RawXmlTokenScan)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
