// Insert and load of a parent with 1,000 list elements, each holding one
// nested record, beside raw prepared sqlite3 statements writing and reading
// the same rows (class rows with every column, link rows) into tables of the
// same layout (the record layer's own schema, indexes included) in the same
// run. Items are list elements, so the per-item rates compare directly.
#include "dbconnectionpool.h"
#include "hintent.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Stores and loads one tree of records twice over: through save() on CHIntent subclasses in
// records.pdb, and through statements bound by hand in raw.pdb, both in one temporary directory.
// The prototypes are registered during static initialisation, before a benchmark opens the record
// database and creates its tables. The raw side copies its schema from those tables, so it opens
// the record database first, whichever benchmark runs first. Insert iterations each add another
// parent, so the tables grow during a run; the load benchmarks store one parent before their loop
// and read it again by id.
const int kElements = 1000;

// The leaf record. Its class and field names return in the raw SQL as table CBenchDetail with
// columns Text_h_STRING and Number_h_LONGLONG, so a rename here must be made there too, or
// prepared() aborts.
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
        // buildParent writes through getHIntent("Detail") without a null check, so an element
        // needs its nested record from construction on.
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
// The initialiser is what runs the registrations. The pointers must be declared above it, as
// objects of one source file are initialised in order of declaration; a registration returning
// false stops those after it.
const bool s_registered = registerHIntentPrototype<CBenchDetail>(s_detail, "CBenchDetail")
                          && registerHIntentPrototype<CBenchElement>(s_element, "CBenchElement")
                          && registerHIntentPrototype<CBenchParent>(s_parent, "CBenchParent");

// Made on first use and removed with both databases when the static is destroyed at exit.
QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

void openRecordDatabase()
{
    // Both record benchmarks and copySchema come through here; the flag lets only the first call
    // set up the pool and create the tables.
    static bool opened = false;
    if (opened)
        return;
    opened = true;
    CDBConnectionPool::getInstance()->init(tempDir().filePath("records.pdb"));
    CHIntent::createAllTables();
}

// Element i holds "element i" and i, its detail "detail i" and 2i: for i = 7, "element 7", 7,
// "detail 7" and 14. rawInsert binds the same values, so change both together or the rates no
// longer compare.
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

// The result is the stored parent's id: BM_RecordInsert takes zero or less as failure,
// BM_RecordLoad loads by it.
__attribute__((noinline)) int saveRecords(CBenchParent &parent) { return parent.save(true); }

void BM_RecordInsert(benchmark::State &state)
{
    openRecordDatabase();
    const CBenchParent prototype = buildParent();
    for (auto _ : state) {
        state.PauseTiming();
        // The prototype itself is never saved; each iteration saves a new copy of it, made while
        // the clock is stopped.
        CBenchParent parent(prototype);
        state.ResumeTiming();
        if (saveRecords(parent) <= 0)
            state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RecordInsert)->Unit(benchmark::kMillisecond);

// One load each, named so that an instruction count (callgrind's
// --toggle-collect) takes exactly the timed part of either side.
__attribute__((noinline)) bool loadRecords(int id)
{
    CBenchParent parent;
    parent.setLongLong("h_id", id);
    // With h_id set, save(false) does the load: it must give the same id back, and only then is
    // the list's length compared.
    return parent.save(false) == id && parent.getListSize("Elements") == kElements;
}

void BM_RecordLoad(benchmark::State &state)
{
    openRecordDatabase();
    CBenchParent stored = buildParent();
    const int id = stored.save(true);
    for (auto _ : state) {
        if (!loadRecords(id))
            state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RecordLoad)->Unit(benchmark::kMillisecond);

// ---- The same rows through raw prepared statements ----

struct Raw
{
    // Null until raw() has opened the database, which is how raw() tells its first call from later
    // ones.
    sqlite3 *db = nullptr;
    sqlite3_stmt *insertParent, *insertElement, *insertDetail, *insertLink, *insertDetailLink,
        *selectParent, *selectLinks, *selectDetailLinks, *selectElement, *selectDetail;
};

// Accepts the success codes of exec and prepare (OK) as well as those of step (ROW, DONE).
// Anything else ends the program, so no timing comes from a half-built baseline.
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

// The baseline's tables are the record layer's own: the same columns, link
// tables and indexes, copied from the record database's schema.
void copySchema(sqlite3 *target)
{
    // Needed when a filter selects only raw benchmarks: sqlite3_open would otherwise create an
    // empty file and there would be no schema to copy.
    openRecordDatabase();
    sqlite3 *source = nullptr;
    check(sqlite3_open(tempDir().filePath("records.pdb").toUtf8().constData(), &source), source);
    // Automatic indexes have a NULL sql, and SQLite's own sqlite_ tables cannot be created by
    // hand. Since 'table' sorts after 'index', DESC creates tables before the indexes that need
    // them.
    sqlite3_stmt *schema = prepared(source, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL "
                                            "AND name NOT LIKE 'sqlite_%' ORDER BY type DESC, name");
    while (sqlite3_step(schema) == SQLITE_ROW)
        check(sqlite3_exec(target, reinterpret_cast<const char *>(sqlite3_column_text(schema, 0)),
                           nullptr, nullptr, nullptr),
              target);
    // Finalize comes first, as sqlite3_close refuses a connection that still has a statement.
    sqlite3_finalize(schema);
    sqlite3_close(source);
}

Raw &raw()
{
    static Raw r;
    if (r.db)
        return r;
    check(sqlite3_open(tempDir().filePath("raw.pdb").toUtf8().constData(), &r.db), r.db);
    check(sqlite3_exec(r.db, "PRAGMA journal_mode = WAL; PRAGMA cache_size = 10000;", nullptr, nullptr,
                       nullptr),
          r.db);
    // Must come before the statements below: preparing against a table that does not exist fails,
    // and check() aborts.
    copySchema(r.db);
    // The parent has no owner, hence -1 and ''. The Elements column holds just the class name;
    // which elements belong to it is told by the rows of CBenchParent_polymorphic.
    r.insertParent = prepared(r.db, "INSERT INTO CBenchParent (attachable_id_h_LONGLONG,"
                                    "attachable_type_h_STRING,created_at_h_STRING,update_at_h_STRING,"
                                    "Name_h_STRING,Elements_h_HINTENTLIST) VALUES (-1,'',?,?,?,"
                                    "'CBenchElement')");
    // Parameter 1 is the owner's id, 2 and 3 the stamps, 4 the text, 5 the number. insertDetail
    // has the same order, and rawInsert binds by these positions.
    r.insertElement = prepared(r.db, "INSERT INTO CBenchElement (attachable_id_h_LONGLONG,"
                                     "attachable_type_h_STRING,created_at_h_STRING,update_at_h_STRING,"
                                     "Label_h_STRING,Value_h_LONGLONG,Detail_h_HINTENT) VALUES "
                                     "(?,'CBenchParent',?,?,?,?,'CBenchDetail')");
    r.insertDetail = prepared(r.db, "INSERT INTO CBenchDetail (attachable_id_h_LONGLONG,"
                                    "attachable_type_h_STRING,created_at_h_STRING,update_at_h_STRING,"
                                    "Text_h_STRING,Number_h_LONGLONG) VALUES (?,'CBenchElement',?,?,?,?)");
    r.insertLink = prepared(r.db, "INSERT INTO CBenchParent_polymorphic (parent_id,child_id,child_type,"
                                  "child_name) VALUES (?,?,'CBenchElement','Elements')");
    r.insertDetailLink = prepared(r.db, "INSERT INTO CBenchElement_polymorphic (parent_id,child_id,"
                                        "child_type,child_name) VALUES (?,?,'CBenchDetail','Detail')");
    r.selectParent = prepared(r.db, "SELECT * FROM CBenchParent WHERE h_id_h_LONGLONG = ?");
    r.selectLinks = prepared(r.db, "SELECT child_id, child_type, child_name FROM CBenchParent_polymorphic "
                                   "WHERE parent_id = ?");
    r.selectDetailLinks = prepared(r.db, "SELECT child_id, child_type, child_name FROM "
                                         "CBenchElement_polymorphic WHERE parent_id = ?");
    r.selectElement = prepared(r.db, "SELECT * FROM CBenchElement WHERE h_id_h_LONGLONG = ?");
    r.selectDetail = prepared(r.db, "SELECT * FROM CBenchDetail WHERE h_id_h_LONGLONG = ?");
    return r;
}

// The reset lets the statement be bound and run again. The row id belongs to the connection, not
// the statement, so a caller must take it from this result before the next insert changes it.
sqlite3_int64 run(sqlite3_stmt *statement, sqlite3 *db)
{
    check(sqlite3_step(statement), db);
    sqlite3_reset(statement);
    return sqlite3_last_insert_rowid(db);
}

// Serves both link statements, which take the parent's id first and the child's second.
void link(sqlite3_stmt *statement, sqlite3 *db, sqlite3_int64 parent, sqlite3_int64 child)
{
    sqlite3_bind_int64(statement, 1, parent);
    sqlite3_bind_int64(statement, 2, child);
    run(statement, db);
}

// A time stamp of the record layer's length, bound as the two stamps of a row.
void bindStamps(sqlite3_stmt *statement, int first)
{
    // Static because SQLITE_STATIC makes SQLite keep the pointer instead of copying the text.
    static const char stamp[] = "Dec-26-2026 09:41:07:123 pm";
    sqlite3_bind_text(statement, first, stamp, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, first + 1, stamp, -1, SQLITE_STATIC);
}

// Rows go in from the top down, as each needs the id of the one above, and link rows follow once
// both ids are known. One call writes 1 parent and 4 rows per element (element, detail, two
// links): 4,001 rows.
__attribute__((noinline)) sqlite3_int64 rawInsert(Raw &r)
{
    // One transaction for the whole tree; without it each insert would commit by itself, and the
    // commits would dominate the time.
    check(sqlite3_exec(r.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), r.db);
    bindStamps(r.insertParent, 1);
    sqlite3_bind_text(r.insertParent, 3, "parent", -1, SQLITE_STATIC);
    const sqlite3_int64 parent = run(r.insertParent, r.db);
    for (int i = 0; i < kElements; ++i) {
        const QByteArray label = QStringLiteral("element %1").arg(i).toUtf8();
        const QByteArray text = QStringLiteral("detail %1").arg(i).toUtf8();
        sqlite3_bind_int64(r.insertElement, 1, parent);
        bindStamps(r.insertElement, 2);
        // SQLITE_TRANSIENT makes SQLite copy the text: a binding survives sqlite3_reset, while
        // label ends with this pass of the loop.
        sqlite3_bind_text(r.insertElement, 4, label.constData(), label.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(r.insertElement, 5, i);
        const sqlite3_int64 element = run(r.insertElement, r.db);
        sqlite3_bind_int64(r.insertDetail, 1, element);
        bindStamps(r.insertDetail, 2);
        sqlite3_bind_text(r.insertDetail, 4, text.constData(), text.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(r.insertDetail, 5, i * 2);
        const sqlite3_int64 detail = run(r.insertDetail, r.db);
        link(r.insertDetailLink, r.db, element, detail);
        link(r.insertLink, r.db, parent, element);
    }
    check(sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr), r.db);
    return parent;
}

void BM_RawInsert(benchmark::State &state)
{
    // Called before the loop, so opening, copying the schema and preparing are not timed.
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
        // Integer columns are converted as well, so a Value of 7 arrives as "7"; an SQL NULL gives
        // a null pointer, which becomes a null QString.
        for (int c = 0; c < columns; ++c)
            out->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c))));
    }
    sqlite3_reset(statement);
    return columns;
}

// Collects the ids and resets the statement before returning, so the caller can run it for another
// parent while walking the list.
QList<sqlite3_int64> children(sqlite3_stmt *statement, sqlite3_int64 parent)
{
    QList<sqlite3_int64> ids;
    sqlite3_bind_int64(statement, 1, parent);
    while (sqlite3_step(statement) == SQLITE_ROW)
        ids.append(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
    return ids;
}

// Runs 2 statements for the parent (its row, its links) and 3 per element (its row, its link, its
// detail), 3,002 in all, within one read transaction. As in loadRecords, success means that
// kElements elements were found.
__attribute__((noinline)) bool loadRaw(Raw &r, sqlite3_int64 parent)
{
    QStringList values;
    check(sqlite3_exec(r.db, "BEGIN", nullptr, nullptr, nullptr), r.db);
    readRow(r.selectParent, parent, &values);
    const QList<sqlite3_int64> elements = children(r.selectLinks, parent);
    for (sqlite3_int64 element : elements) {
        readRow(r.selectElement, element, &values);
        for (sqlite3_int64 detail : children(r.selectDetailLinks, element))
            readRow(r.selectDetail, detail, &values);
    }
    check(sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr), r.db);
    benchmark::DoNotOptimize(values);
    return elements.size() == kElements;
}

void BM_RawLoad(benchmark::State &state)
{
    Raw &r = raw();
    const sqlite3_int64 parent = rawInsert(r);
    for (auto _ : state) {
        if (!loadRaw(r, parent))
            state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond);

} // namespace
