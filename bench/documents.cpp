// An inventory-sized vital document (500 components of 20 members) saved and
// loaded, beside raw jsoncpp writing, durably saving, reading and parsing the
// same document, on tmpfs and on a disk-backed directory (disk:1); the
// conversion alone beside jsoncpp alone in memory; and update
// manager reports of 5,000 and 20,000 repeated elements loaded with the plain
// XML reader, beside a bare token scan of the same file.
//
// The document benchmarks write /opt/zuv/vital, so they run only inside the
// sandbox (the disk run binds a directory beside the build over it):
//     sim/zuv-sandbox --build build/release --no-sim -- build/release/bench/bench_documents
#include "hintent.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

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

const char kVital[] = "/opt/zuv/vital";

// The vital directory for one run: the sandbox's tmpfs (where a durable write is
// almost free), or a directory on the build's disk bound over it, where every
// fsync reaches the device. Both sides of a figure use the same one.
class VitalDirectory
{
public:
    explicit VitalDirectory(bool onDisk)
    {
        if (!insideSandbox()) {
            m_error = "run inside sim/zuv-sandbox (writes /opt/zuv/vital)";
            return;
        }
        if (!onDisk)
            return;
        std::string templ = ZUV_BINARY_DIR "/bench-vital.XXXXXX";
        struct statfs info;
        if (!::mkdtemp(templ.data())) {
            m_error = "no scratch directory beside the build";
            return;
        }
        m_disk = templ;
        if (::statfs(m_disk.c_str(), &info) != 0 || info.f_type == TMPFS_MAGIC) {
            m_error = "the build directory is not on a disk";
            return;
        }
        if (::mount(m_disk.c_str(), kVital, nullptr, MS_BIND, nullptr) != 0) {
            m_error = "cannot bind a disk directory over /opt/zuv/vital";
            return;
        }
        m_mounted = true;
    }
    ~VitalDirectory()
    {
        if (m_mounted)
            ::umount2(kVital, MNT_DETACH);
        if (!m_disk.empty())
            QDir(QString::fromStdString(m_disk)).removeRecursively();
    }
    VitalDirectory(const VitalDirectory &) = delete;
    VitalDirectory &operator=(const VitalDirectory &) = delete;
    // Empty when the directory is ready.
    const char *error() const { return m_error; }

private:
    std::string m_disk;
    bool m_mounted = false;
    const char *m_error = nullptr;
};

void BM_SaveAndLoadDocument(benchmark::State &state)
{
    const VitalDirectory vital(state.range(0) != 0);
    if (vital.error()) {
        state.SkipWithError(vital.error());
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
BENCHMARK(BM_SaveAndLoadDocument)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

bool writeAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The same durable replacement a document save makes: a temporary file written
// and synced, renamed over the old one, the directory synced.
bool replaceDurably(const std::string &text, const std::string &path)
{
    std::string temporary = std::string(kVital) + "/.raw.json.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    const int dir = ::open(kVital, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
}

bool readWhole(const std::string &path, std::string &text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(fd);
    return n == 0;
}

// Baseline: jsoncpp alone writing the same document into the same directory
// the same durable way, reading it back and parsing it.
void BM_RawJsoncppSaveAndLoad(benchmark::State &state)
{
    const VitalDirectory vital(state.range(0) != 0);
    if (vital.error()) {
        state.SkipWithError(vital.error());
        return;
    }
    Json::Value document;
    Json::Reader().parse(inventory()->toJSONString().toStdString(), document, false);
    const std::string path = std::string(kVital) + "/RawInventory.json";
    Json::FastWriter writer;
    std::string text;
    for (auto _ : state) {
        Json::Value back;
        if (!replaceDurably(writer.write(document), path) || !readWhole(path, text) ||
            !Json::Reader().parse(text, back, false) || back["Components"].size() != kComponents)
            state.SkipWithError("raw round trip failed");
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_RawJsoncppSaveAndLoad)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToAndFromJSONString(benchmark::State &state)
{
    const HSharedPtr document = inventory();
    for (auto _ : state) {
        const HSharedPtr back = CHIntent::fromJSONString(document->toJSONString());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ToAndFromJSONString)->Unit(benchmark::kMillisecond);

// Baseline of the conversion alone: jsoncpp parsing and writing the same text in memory.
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

// Baseline: the stream reader alone walking every token of the same file and
// keeping what it read (element names, attributes, texts) in a plain list,
// which goes at the end of each pass as the loaded report does.
void BM_RawXmlTokenScan(benchmark::State &state)
{
    const int elements = static_cast<int>(state.range(0));
    const QString path = reportFile(elements);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        QXmlStreamReader reader(&file);
        std::vector<QString> kept;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                kept.push_back(reader.name().toString());
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    kept.push_back(attribute.name().toString());
                    kept.push_back(attribute.value().toString());
                }
                break;
            case QXmlStreamReader::Characters:
                if (!reader.isWhitespace())
                    kept.push_back(reader.text().toString());
                break;
            default:
                break;
            }
        }
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_RawXmlTokenScan)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
