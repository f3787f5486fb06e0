// Insert and load of a parent with 1,000 list elements, each holding one
// nested record, beside raw prepared sqlite3 statements writing and reading
// the same rows (class rows and link rows) in the same run. Items are list
// elements, so the per-item rates compare directly.
#include "dbconnectionpool.h"
#include "hintent.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

const int kElements = 1000;

class CBenchDetail : public CHIntentInheritor
{
public:
    CBenchDetail()
    {
        setClassName("CBenchDetail");
        setString("Text", "");
        setLongLong("Number", 0);
        enableActiveRecord();
    }
    CBenchDetail(const CBenchDetail &other) = default;
    CHIntent *clone() const override { return new CBenchDetail(*this); }
    CHIntent *newInstance() const override { return new CBenchDetail(); }
};

class CBenchElement : public CHIntentInheritor
{
public:
    CBenchElement()
    {
        setClassName("CBenchElement");
        setString("Label", "");
        setLongLong("Value", 0);
        CBenchDetail detail;
        setHIntent("Detail", &detail, true);
        enableActiveRecord();
    }
    CBenchElement(const CBenchElement &other) = default;
    CHIntent *clone() const override { return new CBenchElement(*this); }
    CHIntent *newInstance() const override { return new CBenchElement(); }
};

class CBenchParent : public CHIntentInheritor
{
public:
    CBenchParent()
    {
        setClassName("CBenchParent");
        setString("Name", "");
        setHIntentList("Elements", HIntentList(), true);
        enableActiveRecord();
    }
    CBenchParent(const CBenchParent &other) = default;
    CHIntent *clone() const override { return new CBenchParent(*this); }
    CHIntent *newInstance() const override { return new CBenchParent(); }
};

HSharedPtr s_detail, s_element, s_parent;
const bool s_registered = registerHIntentPrototype<CBenchDetail>(s_detail, "CBenchDetail")
                          && registerHIntentPrototype<CBenchElement>(s_element, "CBenchElement")
                          && registerHIntentPrototype<CBenchParent>(s_parent, "CBenchParent");

QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

void openRecordDatabase()
{
    static bool opened = false;
    if (opened)
        return;
    opened = true;
    CDBConnectionPool::getInstance()->init(tempDir().filePath("records.pdb"));
    CHIntent::createAllTables();
}

CBenchParent buildParent()
{
    CBenchParent parent;
    parent.setString("Name", "parent");
    HIntentList elements;
    for (int i = 0; i < kElements; ++i) {
        HSharedPtr element(new CBenchElement);
        element->setString("Label", QStringLiteral("element %1").arg(i));
        element->setLongLong("Value", i);
        element->getHIntent("Detail")->setString("Text", QStringLiteral("detail %1").arg(i));
        element->getHIntent("Detail")->setLongLong("Number", i * 2);
        elements.append(element);
    }
    parent.setHIntentList("Elements", elements, true);
    return parent;
}

void BM_RecordInsert(benchmark::State &state)
{
    openRecordDatabase();
    const CBenchParent prototype = buildParent();
    for (auto _ : state) {
        state.PauseTiming();
        CBenchParent parent(prototype);
        state.ResumeTiming();
        if (parent.save(true) <= 0)
            state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RecordInsert)->Unit(benchmark::kMillisecond);

void BM_RecordLoad(benchmark::State &state)
{
    openRecordDatabase();
    CBenchParent stored = buildParent();
    const int id = stored.save(true);
    for (auto _ : state) {
        CBenchParent parent;
        parent.setLongLong("h_id", id);
        if (parent.save(false) != id || parent.getListSize("Elements") != kElements)
            state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RecordLoad)->Unit(benchmark::kMillisecond);

// ---- The same rows through raw prepared statements ----

struct Raw
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insertParent, *insertElement, *insertDetail, *insertLink, *selectParent,
        *selectLinks, *selectElement, *selectDetail;
};

void check(int code, sqlite3 *db)
{
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

sqlite3_stmt *prepared(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
}

Raw &raw()
{
    static Raw r;
    if (r.db)
        return r;
    check(sqlite3_open(tempDir().filePath("raw.pdb").toUtf8().constData(), &r.db), r.db);
    check(sqlite3_exec(r.db,
                       "PRAGMA journal_mode = WAL; PRAGMA cache_size = 10000;"
                       "CREATE TABLE parent (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
                       "CREATE TABLE element (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT, value INTEGER, detail TEXT);"
                       "CREATE TABLE detail (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, number INTEGER);"
                       "CREATE TABLE link (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER, child_id INTEGER, child_type TEXT, child_name TEXT);"
                       "CREATE INDEX link_parent ON link (parent_id, child_name);",
                       nullptr, nullptr, nullptr),
          r.db);
    r.insertParent = prepared(r.db, "INSERT INTO parent (name) VALUES (?)");
    r.insertElement = prepared(r.db, "INSERT INTO element (label, value, detail) VALUES (?, ?, 'detail')");
    r.insertDetail = prepared(r.db, "INSERT INTO detail (text, number) VALUES (?, ?)");
    r.insertLink = prepared(r.db, "INSERT INTO link (parent_id, child_id, child_type, child_name) VALUES (?, ?, ?, ?)");
    r.selectParent = prepared(r.db, "SELECT * FROM parent WHERE id = ?");
    r.selectLinks = prepared(r.db, "SELECT child_id, child_type, child_name FROM link WHERE parent_id = ? AND child_name = ?");
    r.selectElement = prepared(r.db, "SELECT * FROM element WHERE id = ?");
    r.selectDetail = prepared(r.db, "SELECT * FROM detail WHERE id = ?");
    return r;
}

sqlite3_int64 run(sqlite3_stmt *statement, sqlite3 *db)
{
    check(sqlite3_step(statement), db);
    sqlite3_reset(statement);
    return sqlite3_last_insert_rowid(db);
}

void link(Raw &r, sqlite3_int64 parent, sqlite3_int64 child, const char *type, const char *name)
{
    sqlite3_bind_int64(r.insertLink, 1, parent);
    sqlite3_bind_int64(r.insertLink, 2, child);
    sqlite3_bind_text(r.insertLink, 3, type, -1, SQLITE_STATIC);
    sqlite3_bind_text(r.insertLink, 4, name, -1, SQLITE_STATIC);
    run(r.insertLink, r.db);
}

sqlite3_int64 rawInsert(Raw &r)
{
    check(sqlite3_exec(r.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), r.db);
    sqlite3_bind_text(r.insertParent, 1, "parent", -1, SQLITE_STATIC);
    const sqlite3_int64 parent = run(r.insertParent, r.db);
    for (int i = 0; i < kElements; ++i) {
        const QByteArray label = QStringLiteral("element %1").arg(i).toUtf8();
        const QByteArray text = QStringLiteral("detail %1").arg(i).toUtf8();
        sqlite3_bind_text(r.insertElement, 1, label.constData(), label.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(r.insertElement, 2, i);
        const sqlite3_int64 element = run(r.insertElement, r.db);
        sqlite3_bind_text(r.insertDetail, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(r.insertDetail, 2, i * 2);
        const sqlite3_int64 detail = run(r.insertDetail, r.db);
        link(r, element, detail, "detail", "Detail");
        link(r, parent, element, "element", "Elements");
    }
    check(sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr), r.db);
    return parent;
}

void BM_RawInsert(benchmark::State &state)
{
    Raw &r = raw();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawInsert(r));
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond);

// Reads one row of a statement by id into texts, as a loader would.
int readRow(sqlite3_stmt *statement, sqlite3_int64 id, QStringList *out)
{
    sqlite3_bind_int64(statement, 1, id);
    int columns = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c)
            out->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c))));
    }
    sqlite3_reset(statement);
    return columns;
}

QList<sqlite3_int64> children(Raw &r, sqlite3_int64 parent, const char *name)
{
    QList<sqlite3_int64> ids;
    sqlite3_bind_int64(r.selectLinks, 1, parent);
    sqlite3_bind_text(r.selectLinks, 2, name, -1, SQLITE_STATIC);
    while (sqlite3_step(r.selectLinks) == SQLITE_ROW)
        ids.append(sqlite3_column_int64(r.selectLinks, 0));
    sqlite3_reset(r.selectLinks);
    return ids;
}

void BM_RawLoad(benchmark::State &state)
{
    Raw &r = raw();
    const sqlite3_int64 parent = rawInsert(r);
    for (auto _ : state) {
        QStringList values;
        readRow(r.selectParent, parent, &values);
        const QList<sqlite3_int64> elements = children(r, parent, "Elements");
        for (sqlite3_int64 element : elements) {
            readRow(r.selectElement, element, &values);
            for (sqlite3_int64 detail : children(r, element, "Detail"))
                readRow(r.selectDetail, detail, &values);
        }
        if (elements.size() != kElements)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond);

} // namespace
