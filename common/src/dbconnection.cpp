/*
 * Opens and closes one SQLite file and owns the statements that run on it. m_state is -1 while
 * closed and SQLITE_OK while open, and guards the use of the handle. Statement objects are made
 * under m_mutex and kept in m_statements; when deleted, they hand their compiled handle back
 * through recycleStatement into m_cache, from which takeCachedStatement serves the next user of
 * the same SQL text. Closing therefore has a fixed order: statement objects, then the cache, then
 * the SQLite handle.
 */
#include "dbconnection.h"

#include "dbstatement.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kNotInitialized = "ERROR :: Database not yet initialized";

// The position is the operation code handed to sqlite3_status, so the order is fixed: code 5
// prints Malloc size.
const char *const kProcessLabels[10] = {"Memory used",    "Pagecache used", "Pagecache overflow",
                                        "Scratch used",   "Scratch overflow", "Malloc size",
                                        "Parser stack",   "Pagecache size", "Scratch size",
                                        "Malloc count"};
const char *const kConnectionLabels[10] = {"Lookaside used",      "Cache used",
                                           "Schema overflow",     "Statements used",
                                           "Lookaside hit",       "Lookaside miss size",
                                           "Lookaside miss full", "Cache hit",
                                           "Cache miss",          "Cache write"};

} // namespace

CDBConnection::CDBConnection() = default;

CDBConnection::CDBConnection(const QString &path) : m_path(path) {}

CDBConnection::~CDBConnection()
{
    shrinkMemory();
    close();
    // A close refused while busy still must not leak the statements.
    qDeleteAll(m_statements);
    m_statements.clear();
    clearCache();
}

CDBConnection::CachedStatement *CDBConnection::takeCachedStatement(const QByteArray &sql)
{
    auto found = m_cache.find(sql);
    if (found == m_cache.end()) {
        // A closed connection or a 65th text gets no slot; the caller then compiles a statement of
        // its own, which is finalized when given back. Texts already in the cache are still
        // served.
        if (m_state == -1 || m_cache.size() >= 64)
            return nullptr;
        found = m_cache.insert(sql, CachedStatement());
    }
    // Two live statements of one text cannot share a handle, as they would step and bind over each
    // other.
    if (found->taken)
        return nullptr;
    found->taken = true;
    return &*found;
}

void CDBConnection::recycleStatement(CachedStatement *slot, sqlite3_stmt *handle)
{
    // Only the handle that the slot holds goes back; one compiled without a slot, or given back
    // after closing, ends here.
    if (!slot || slot->handle != handle || m_state == -1) {
        sqlite3_finalize(handle);
        return;
    }
    sqlite3_reset(handle);
    // sqlite3_reset keeps the bound values, so they are cleared separately; otherwise the next
    // user would start with old parameters.
    sqlite3_clear_bindings(handle);
    slot->taken = false;
}

// Finalizes taken handles too, so the statement objects must be deleted first. A slot without a
// compiled statement holds null, which sqlite3_finalize ignores.
void CDBConnection::clearCache()
{
    for (const CachedStatement &slot : qAsConst(m_cache))
        sqlite3_finalize(slot.handle);
    m_cache.clear();
}

bool CDBConnection::createPrivateFile(const QString &path)
{
    const QByteArray name = path.toUtf8();
    // O_EXCL makes creation and the existence test one step: a file already there gives EEXIST,
    // counts as success and keeps its content and mode.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return ::close(fd) == 0;
    return errno == EEXIST;
}

bool CDBConnection::open()
{
    if (m_path.isEmpty() || m_state != -1)
        return false;
    if (!m_readonly)
        createPrivateFile(m_path);
    const QByteArray name = m_path.toUtf8();
    sqlite3 *handle = nullptr;
    const int mode = m_readonly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int code = sqlite3_open_v2(name.constData(), &handle, mode | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", code, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code));
        // A failed open keeps no handle and does not count as open.
        sqlite3_close(handle);
        return false;
    }
    m_handle = handle;
    m_state = SQLITE_OK;
    if (m_readonly)
        return true;
    // Covers a file that existed before with wider permissions; a failure is printed but the
    // connection stays open.
    if (chmod(name.constData(), S_IRUSR | S_IWUSR) != 0)
        std::printf("Failed to change permissions on dwodrav.pdb to read-only. error: %d", -1);
    return true;
}

CDBStatement *CDBConnection::prepare(const QString &sql) { return prepareText(sql); }

CDBStatement *CDBConnection::prepareUtf8(const QByteArray &utf8Sql) { return prepareText(utf8Sql); }

template <typename Sql> CDBStatement *CDBConnection::prepareText(const Sql &sql)
{
    if (m_state == -1) {
        std::printf("%s", kNotInitialized);
        return nullptr;
    }
    QMutexLocker lock(&m_mutex);
    auto *statement = new CDBStatement(sql, this);
    statement->setId(++m_nextStatementId);
    m_statements.append(statement);
    // A text that fails to compile still yields a statement, which the caller has to tell by its
    // result code.
    statement->prepare();
    return statement;
}

bool CDBConnection::runFixed(const QByteArray &sql)
{
    CachedStatement *slot = takeCachedStatement(sql);
    sqlite3_stmt *handle = slot ? slot->handle : nullptr;
    if (!handle && sqlite3_prepare_v2(m_handle, sql.constData(), sql.size() + 1, &handle, nullptr) != SQLITE_OK) {
        sqlite3_finalize(handle);
        if (slot)
            slot->taken = false;
        return false;
    }
    // Stored before the step, so that recycleStatement finds the handle in its slot and keeps it
    // compiled.
    if (slot)
        slot->handle = handle;
    const bool done = sqlite3_step(handle) == SQLITE_DONE;
    recycleStatement(slot, handle);
    return done;
}

bool CDBConnection::beginRead()
{
    static const QByteArray begin = QByteArrayLiteral("BEGIN");
    // Autocommit is on only outside a transaction, so a nested call returns false; its caller must
    // not call endRead, which would end the outer transaction.
    if (m_state == -1 || !m_handle || !sqlite3_get_autocommit(m_handle))
        return false;
    return runFixed(begin);
}

void CDBConnection::endRead()
{
    static const QByteArray commit = QByteArrayLiteral("COMMIT");
    static const QByteArray rollback = QByteArrayLiteral("ROLLBACK");
    if (m_state == -1 || !m_handle || sqlite3_get_autocommit(m_handle))
        return;
    // A COMMIT that fails can leave the transaction open, so ROLLBACK ends it.
    if (!runFixed(commit))
        runFixed(rollback);
}

bool CDBConnection::finalize(CDBStatement *&statement)
{
    QMutexLocker lock(&m_mutex);
    if (!statement || m_state == -1) {
        std::printf("%s", kNotInitialized);
        return false;
    }
    // Looked up by address: a statement of another connection is left alone.
    const int at = m_statements.indexOf(statement);
    if (at < 0)
        return false;
    // The last entry fills the gap, so the order is not kept: finalizing A in A, B, C leaves C, B.
    m_statements[at] = m_statements.last();
    m_statements.removeLast();
    delete statement;
    statement = nullptr;
    return true;
}

void CDBConnection::finalizeAllStatements()
{
    if (m_state == -1)
        return;
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_statements);
    m_statements.clear();
}

bool CDBConnection::close()
{
    if (m_state == -1)
        return true;
    {
        QMutexLocker lock(&m_mutex);
        qDeleteAll(m_statements);
        m_statements.clear();
    }
    clearCache();
    // sqlite3_close refuses while a statement or backup is unfinished; state and handle then stay
    // as they are, so close can be called again.
    const int code = sqlite3_close(m_handle);
    if (code == SQLITE_OK) {
        m_state = -1;
        m_handle = nullptr;
        return true;
    }
    if (code == SQLITE_BUSY)
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n",
                    m_path.toUtf8().constData());
    else
        std::printf("ERROR %d :: %s\n", code, sqlite3_errmsg(m_handle));
    return false;
}

void CDBConnection::shrinkMemory()
{
    if (m_state == -1 || !m_handle)
        return;
    // What "PRAGMA shrink_memory" runs, without compiling the pragma each time.
    if (sqlite3_db_release_memory(m_handle) != SQLITE_OK)
        std::printf("Warning :: Failed to shrink memory");
}

int CDBConnection::backupTo(const QString &targetPath)
{
    if (targetPath.isEmpty())
        return SQLITE_ERROR;
    if (m_state == -1)
        return SQLITE_MISUSE;
    createPrivateFile(targetPath);
    sqlite3 *target = nullptr;
    int result = sqlite3_open(targetPath.toUtf8().constData(), &target);
    if (result == SQLITE_OK) {
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", m_handle, "main");
        if (backup) {
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // SQLite records the errors of the copy on the target connection, so its code covers a
        // failed start, step and finish alike.
        result = sqlite3_errcode(target);
    }
    sqlite3_close(target);
    return result;
}

void CDBConnection::printSQLiteStatistics()
{
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_status(op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", kProcessLabels[op], current, highest);
    }
}

void CDBConnection::printDatabaseStatistics()
{
    if (m_state == -1) {
        std::printf("Database not yet initialized");
        return;
    }
    std::printf("Database usage statistics for file %s\n", m_path.toUtf8().constData());
    std::printf("-----------------------------------------\n");
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_handle, op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", kConnectionLabels[op], current,
                    highest);
    }
}
