/*
 * Carries calls to the settings store, one process at a time, with bounded retries.
 * performOperation() turns the body into JSON and passes it through executeRestCall() to
 * callUnderLock(), which takes the file lock, picks the transport and repeats failed attempts. A
 * successful write is followed by a GET of the same page, and a failed call leaves its message ID
 * in a global. The constructor opens the lock file and fills the paths, while the Redfish session
 * waits for the first call that needs it.
 */
#include "vsqadapter.h"

#include "commandexecutor.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "qmxcredentialstore.h"
#include "redfishlib.h"
#include "storetransport.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {

// These three settings hold for the whole process, so a change reaches adapters that already
// exist.
CVSQAdapter::SleepFunction g_sleepFunction = nullptr;
int g_lockWaitLimitMs = CVSQAdapter::kLockWaitLimitMs;
CStoreTransport *g_transport = nullptr;
constexpr int kLockPollMs = 10;

// Decides whether executeRestCall() reads the page back. Any other operation, a delete included,
// gets no second call.
bool isWrite(const QString &op)
{
    return op.compare(REST_OP_PATCH, Qt::CaseInsensitive) == 0 || op.compare(REST_OP_PUT, Qt::CaseInsensitive) == 0 ||
           op.compare(REST_OP_POST, Qt::CaseInsensitive) == 0;
}

} // namespace

QString CVSQAdapter::errorMessageIdOf(const QByteArray &response, bool *found)
{
    *found = false;
    // Skips whatever precedes the JSON, such as header lines; a response without a brace has no
    // error record.
    const int brace = response.indexOf('{');
    if (brace < 0)
        return QString();
    const QString text = QString::fromUtf8(response.constData() + brace);
    try {
        const HSharedPtr record = CHIntent::fromJSONString(text);
        if (!record)
            return QString();
        bool ok = false;
        const HSharedPtr error = record->getHIntent(QStringLiteral("error"), &ok);
        if (!ok || !error)
            return QString();
        const HIntentList info = error->getHIntentList(PROP_EXTENDED_INFO, &ok);
        // Only the first entry is looked at, so further messages in the same answer are ignored.
        if (info.isEmpty() || !info.first()) {
            ZUV_LOG_INFO(QStringLiteral("No error details in response"));
            return QString();
        }
        const QString id = info.first()->getString(PROP_MESSAGE_ID, found);
        ZUV_LOG_INFO(QStringLiteral("Qmx Error Msg ID is %1").arg(id));
        return id;
    } catch (const std::exception &) {
        // An answer the record reader refuses is unreadable, like one that does not parse.
        *found = false;
        return QString();
    }
}

// Closing the descriptor also gives up a flock still held on it. The object is held by shared
// pointer, so this happens when its last owner goes.
CVSQAdapter::LockFile::~LockFile()
{
    if (fd >= 0)
        ::close(fd);
}

CVSQAdapter::CVSQAdapter(const QString &applicationDirectory, bool veltraxFlag, bool isVyr10)
    : m_appdirectory(applicationDirectory), m_credentials(std::make_shared<CQmxCredentialStore>()),
      m_isvyr10(isVyr10)
{
    Q_UNUSED(veltraxFlag);
    m_appdirectory = QStringLiteral("/opt/zuv/bin");
    m_scripttoolpath = REST_TOOL_PATH;
    m_scripttooldirectory = REST_TOOL_DIRECTORY;
    // A failure to open the lock file does not show here; it shows in the later store calls, which
    // then return 1.
    openRestLockFile();
    fillPathSet();
}

CVSQAdapter::~CVSQAdapter() = default;

// Picks one of two texts for each member by m_isvyr10, which must be set before. For
// m_manager1path that is "/redfish/v1/Managers/1/" or "/rest/v1/Managers/1". In this table the
// first form of a store path ends in a slash and the second does not, so code that appends to a
// path has to allow for both.
void CVSQAdapter::fillPathSet()
{
    struct Row
    {
        QString *member;
        const char *redfish;
        const char *legacy;
    };
    const Row rows[] = {
        {&m_settingsdefaultsfile, "../data/ZUVSettings_Vyr10.json", "../data/ZUVSettings.json"},
        {&m_sessionspath, "/redfish/v1/Sessions/", "/rest/v1/Sessions"},
        {&m_providerspath, "/redfish/v1/Providers/", "/rest/v1/Providers"},
        {&m_managerspath, "/redfish/v1/Managers/", "/rest/v1/Managers"},
        {&m_manager1path, "/redfish/v1/Managers/1/", "/rest/v1/Managers/1"},
        {&m_system1path, "/redfish/v1/Systems/1/", "/rest/v1/Systems/1"},
        {&m_registrypathen, "/redfish/v1/registrystore/registries/en/zuvreg.v2_7_2.zuvreg/",
         "/rest/v1/registrystore/registries/en/zuvreg.2.7.2"},
        {&m_registrypathjp, "/redfish/v1/registrystore/registries/jp/zuvreg.v2_7_2.zuvreg/",
         "/rest/v1/registrystore/registries/jp/zuvreg.2.7.2"},
        {&m_rootschemapathen, "/redfish/v1/schemastore/en/ZUV.v2_7_2.json/", "/rest/v1/schemastore/en/zuv.2.7.2"},
        {&m_settingsschemapathen, "/redfish/v1/schemastore/en/ZUVSettings.v2_7_2.json/",
         "/rest/v1/schemastore/en/zuvsettings.2.7.2"},
        {&m_tasksettingsschemapathen, "/redfish/v1/schemastore/en/ZUVTaskSettings.v2_7_2.json/",
         "/redfish/v1/schemastore/en/ZUVTaskSettings.2.7.2"},
        {&m_systeminventoryschemapathen, "/redfish/v1/schemastore/en/ZUVSystemInventory.v2_7_2.json/",
         "/rest/v1/schemastore/en/zuvsysteminventory.2.7.2"},
        {&m_rootschemapathjp, "/redfish/v1/schemastore/jp/ZUV.v2_7_2.json/", "/rest/v1/schemastore/jp/zuv.2.7.2"},
        {&m_settingsschemapathjp, "/redfish/v1/schemastore/jp/ZUVSettings.v2_7_2.json/",
         "/rest/v1/schemastore/jp/zuvsettings.2.7.2"},
        {&m_tasksettingsschemapathjp, "/redfish/v1/schemastore/jp/ZUVTaskSettings.v2_7_2.json/",
         "/redfish/v1/schemastore/jp/ZUVTaskSettings.2.7.2"},
        {&m_systeminventoryschemapathjp, "/redfish/v1/schemastore/jp/ZUVSystemInventory.v2_7_2.json/",
         "/rest/v1/schemastore/jp/zuvsysteminventory.2.7.2"},
        {&m_vmedia2path, "/redfish/v1/Managers/1/VirtualMedia/2/", "/rest/v1/Managers/1/VirtualMedia/2"},
        {&m_vmedia1path, "/redfish/v1/Managers/1/VirtualMedia/1/", "/rest/v1/Managers/1/VirtualMedia/1"},
        {&m_datetimepath, "/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime"},
        {&m_zuvpagepath, "/redfish/v1/systems/1/dwozuv/", "/rest/v1/systems/1/dwozuv"},
        {&m_serversettingspath, "/redfish/v1/systems/1/dwoserversettings/", "/rest/v1/systems/1/dwoserversettings"},
        {&m_providerfile, "../data/ZUVProvider_Vyr10.json", "../data/ZUVProvider.json"},
        {&m_registryfileen, "../data/ZUVRegistryEN_Redfish_zipped.json.gz", "../data/ZUVRegistryEN_Legacy_zipped.json.gz"},
        {&m_registryfilejp, "../data/ZUVRegistryJP_Redfish_zipped.json.gz", "../data/ZUVRegistryJP_Legacy_zipped.json.gz"},
        {&m_rootschemafile, "../data/ZUVSchema_Redfish_zipped.json.gz", "../data/ZUVSchema_Legacy_zipped.json.gz"},
        {&m_settingsschemafile, "../data/ZUVSettingsSchema_Redfish_zipped.json.gz",
         "../data/ZUVSettingsSchema_Legacy_zipped.json.gz"},
        {&m_tasksettingsschemafile, "../data/ZUVTasksettings_Redfish_zipped.json.gz",
         "../data/ZUVTasksettings_Legacy_zipped.json.gz"},
        {&m_systeminventoryschemafile, "../data/ZUVSystemInventorySchema_Redfish_zipped.json.gz",
         "../data/ZUVSystemInventorySchema_Legacy_zipped.json.gz"},
        {&m_vendorsection, "Fyx", "Dwo"},
    };
    for (const Row &row : rows)
        *row.member = QString::fromLatin1(m_isvyr10 ? row.redfish : row.legacy);
}

// ---- The inter-process lock ----

void CVSQAdapter::openRestLockFile()
{
    m_lock = std::make_shared<LockFile>();
    const QDir directory = g_tempDirectory;
    // An unset directory object is the current directory: no lock file there.
    if (directory.path() != QLatin1String(".") && directory.exists())
        m_lockpath = directory.filePath(QStringLiteral("qmxrest.lock"));
    else
        ZUV_LOG_ERROR(QStringLiteral("Unable to get temp path"));
    // Close-on-exec: a child (the update manager, esxcli) must not hold the store lock.
    if (!m_lockpath.isEmpty())
        m_lock->fd = ::open(QFile::encodeName(m_lockpath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock->fd < 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to create %1 file").arg(m_lockpath));
}

// Returns true on failure and false once the lock is held. Without an open lock file it fails at
// once, so no store call is made unlocked.
bool CVSQAdapter::acquireRestLock()
{
    if (!m_lock || m_lock->fd < 0)
        return true;
    // Blocking, but bounded: a process stuck while holding the lock must not
    // hang every later store call of every other process.
    // On the monotonic clock that the waits' sleeps move in a test process.
    const qint64 start = CGlobal::monotonicMilliseconds();
    bool said = false;
    // A flock belongs to the open file, not to the process: adapters that opened the file
    // separately exclude each other even within one process, while owners of one shared descriptor
    // do not.
    while (::flock(m_lock->fd, LOCK_EX | LOCK_NB) != 0) {
        // A signal interrupted the call, which says nothing about the lock, so it is tried again
        // without a pause.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return true;
        if (!said) {
            ZUV_LOG_INFO(QStringLiteral("Waiting for the store lock %1").arg(m_lockpath));
            said = true;
        }
        const qint64 waited = CGlobal::monotonicMilliseconds() - start;
        // With a limit of 5000 and a poll every 10 ms, this gives up after at most about 500 polls
        // and logs 5 seconds. A limit of 0 gives up after the first refused try.
        if (waited >= g_lockWaitLimitMs) {
            ZUV_LOG_ERROR(QStringLiteral("Gave up waiting for the store lock %1 after %2 seconds")
                              .arg(m_lockpath, QString::number(waited / 1000)));
            return true;
        }
        CGlobal::sleepMilliseconds(kLockPollMs);
    }
    return false;
}

// True means failure here too, as in acquireRestLock().
bool CVSQAdapter::releaseRestLock()
{
    if (!m_lock || m_lock->fd < 0)
        return true;
    return ::flock(m_lock->fd, LOCK_UN) != 0;
}

// Null brings back the ordinary sleep. This replaces the waits between store attempts, not the
// polling for the lock.
void CVSQAdapter::setSleepFunction(SleepFunction sleep)
{
    g_sleepFunction = sleep;
}

void CVSQAdapter::setLockWaitLimit(int milliseconds)
{
    g_lockWaitLimitMs = milliseconds;
}

// The pointer is kept but never deleted here, so the transport must outlive its use. Null returns
// the adapters to their own Redfish session.
void CVSQAdapter::setTransport(CStoreTransport *transport)
{
    g_transport = transport;
}

// A transport that was set wins and no credentials are read; otherwise the session is created on
// demand. The returned pointer stays owned by the adapter and must not be deleted.
CStoreTransport *CVSQAdapter::transport()
{
    if (g_transport)
        return g_transport;
    ensureRedfishSession();
    return m_redfishlib.get();
}

void CVSQAdapter::waitBetweenAttempts(int milliseconds)
{
    if (g_sleepFunction)
        g_sleepFunction(milliseconds);
    else
        CGlobal::sleepMilliseconds(milliseconds);
}

// ---- Session and credentials ----

void CVSQAdapter::ensureRedfishSession()
{
    // Credentials and certificate are read once, at the first call. Later changes to them do not
    // reach a session that already exists.
    if (m_redfishlibcreated)
        return;
    QString user;
    QString password;
    QString certificatePath;
    QString privateKeyPath;
    QString privateKeyPassword;
    getQmxCredentials(&user, &password);
    getQmxCertificate(&certificatePath, &privateKeyPath, &privateKeyPassword);
    m_redfishlib = std::make_shared<CRedfishLib>(user, password, m_isvyr10, certificatePath, privateKeyPath,
                                                 privateKeyPassword);
    // Set last, so that an exception while the session is built leaves the next call free to try
    // again.
    m_redfishlibcreated = true;
}

// ---- Store calls ----

int CVSQAdapter::callUnderLock(const QString &op, const QString &path, QByteArray *response, const QString &body,
                               QString *etag)
{
    // A true answer is the failure: the call ends with 1 and the store is not contacted.
    if (acquireRestLock()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to lock qmxrest.lock"));
        return 1;
    }
    // Fetched under the lock, so the first call also creates the session while other processes are
    // kept out.
    CStoreTransport *store = transport();
    int result = 1;
    // The lock is held over all attempts and the waits between them. Longer waits or more attempts
    // here therefore use up more of the lock wait limit of other processes.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Copies share the session: each call names the condition it writes under.
        result = store->storeCall(op, path, body, m_ifmatch, response, etag);
        // These results end the loop at once, success among them. 16 does so only when the call
        // carried a condition in m_ifmatch, since repeating it under the same condition would not
        // help; without a condition it is retried.
        if (result == 0 || result == 19 || result == 21 || result == CRedfishLib::kDriverNotInstalled ||
            result == CRedfishLib::kAccessDenied || (result == 16 && !m_ifmatch.isEmpty()))
            break;
        ZUV_LOG_ERROR(QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        waitBetweenAttempts(kAttemptWaitMs);
    }
    releaseRestLock();
    return result;
}

int CVSQAdapter::executeRestCall(const QString &op, const QString &path, QByteArray *response, const QString &body,
                                 QString *etag)
{
    // Stand in for null arguments, so the transport is handed valid pointers and the read-back has
    // somewhere to write.
    QByteArray scratchResponse;
    QString scratchEtag;
    if (!response)
        response = &scratchResponse;
    if (!etag)
        etag = &scratchEtag;
    const int result = callUnderLock(op, path, response, body, etag);
    // A failed write keeps its own answer (the error body and its MessageId);
    // a successful one hands the caller the page as it now stands and its
    // ETag, but the result stays the write's.
    if (result != 0 || !isWrite(op))
        return result;
    // The lock was released after the write and is taken anew, so another process may write in
    // between. The page and ETag handed back are then that later state, not necessarily what this
    // call wrote.
    const int readBack = callUnderLock(REST_OP_GET, path, response, body, etag);
    if (readBack != 0)
        ZUV_LOG_WARN(QStringLiteral("The page %1 could not be read back after the write (%2)")
                         .arg(CRedfishLib::maskedForLog(path), QString::number(readBack)));
    return result;
}

int CVSQAdapter::performOperation(const QString &op, const QString &path, QByteArray *response, QString *etag,
                                  const CHIntent &body)
{
    ZUV_LOG_INFO(QStringLiteral("Performing %1 onto %2").arg(op, CRedfishLib::maskedForLog(path)));
    // Needed here although executeRestCall() has a scratch buffer of its own: the error body is
    // read below, after that buffer is gone.
    QByteArray scratch;
    if (!response)
        response = &scratch;
    const int result = executeRestCall(op, path, response, body.toJSONString(), etag);
    if (result == 0)
        return 0;
    // A failed read of the server settings is passed on without touching the global message ID, so
    // an ID from an earlier failure stays in place.
    if (op == REST_OP_GET && path.contains(NS_SERVER_SETTINGS, Qt::CaseInsensitive))
        return result;
    bool found = false;
    const QString id = errorMessageIdOf(*response, &found);
    // Overwritten only when the answer carried an ID. Success does not clear it, so the value may
    // belong to an earlier call and means something only together with a failed result.
    if (found)
        g_lastQmxErrorMessageId = id;
    return result;
}
