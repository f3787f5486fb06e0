#include "jsoninterface.h"

#include "fd.h"
#include "kelbdata.h"
#include "logger.h"
#include "systeminventory.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>

namespace {

const char kVitalDirectory[] = "/opt/zuv/vital/";
const char kSettings[] = "CZUVSettingsData";
const char kWriteSynced[] = "isWriteSynced";
const char kEtag[] = "etag";

// In the order in which a name is matched and the marks are kept.
const char *const kDocuments[] = {"CZUVData", "CZUVSettingsData", "CSystemInventory", "CKELBData"};
const char *const kAlreadyInitialised[] = {
    "ZUV DB already initialised", "ZUVSettings DB already initialised",
    "The System Inventory DB has already been initialized", "KELB DB already initialised"};

int documentIndex(const QString &docClass)
{
    for (int i = 0; i < 4; ++i) {
        if (docClass == QLatin1String(kDocuments[i]))
            return i;
    }
    return -1;
}

// The names the document layer accepts: nothing that leaves the directory.
bool isDocumentName(const QString &docClass)
{
    return !docClass.isEmpty() && !docClass.contains(QLatin1Char('/')) &&
           !docClass.contains(QLatin1String("..")) && !docClass.contains(QChar(0));
}

QString vitalPath(const QString &docClass, const char *suffix)
{
    return QLatin1String(kVitalDirectory) + docClass + QLatin1String(suffix);
}

// ---- The settings document's nested objects with a typed view ----

enum FieldKind { BoolField, IntField, StringField };

struct Field
{
    const char *name;
    FieldKind kind;
};

struct NestedView
{
    const char *key;
    const char *missingLog;
    Field fields[5];
    int count;
};

// The first field is the marker: without it in the source nothing is copied.
const NestedView kNestedViews[] = {
    {"InstallationOptions",
     "installOptionsPtr is null",
     {{"Downgrade", BoolField},
      {"FirmwareOnly", BoolField},
      {"Rewrite", BoolField},
      {"SoftwareOnly", BoolField}},
     4},
    {"OptionalComponents",
     "optionalPtr is null",
     {{"LYR", BoolField}, {"SNMP", BoolField}, {"WBEM", BoolField}},
     3},
    {"RebootOptions",
     "rebootPtr is null",
     {{"Action", StringField}, {"DelaySeconds", IntField}, {"RebootMessage", StringField}},
     3},
    {"Schedule",
     "schedPtr is null",
     {{"DateTime", StringField},
      {"Recurrence", IntField},
      {"ScheduleType", StringField},
      {"ScheduleStatus", StringField},
      {"ScheduleOptions", StringField}},
     5},
};

const NestedView *nestedView(const QString &key)
{
    for (const NestedView &view : kNestedViews) {
        if (key == QLatin1String(view.key))
            return &view;
    }
    return nullptr;
}

bool hasMarker(const NestedView &view, const HSharedPtr &object)
{
    return object && object->hasMember(QLatin1String(view.fields[0].name));
}

// A field the source lacks is written with its getter's failure value; a
// target member of another kind refuses it and stays as it was.
void copyFields(const NestedView &view, const CHIntent &from, CHIntent &to)
{
    for (int i = 0; i < view.count; ++i) {
        const QString name = QLatin1String(view.fields[i].name);
        switch (view.fields[i].kind) {
        case BoolField: to.setBool(name, from.getBool(name)); break;
        case IntField: to.setInt(name, from.getInt(name)); break;
        case StringField: to.setString(name, from.getString(name)); break;
        }
    }
}

// ---- The document lock ----

std::mutex &documentMutex(const QString &docClass)
{
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> mutexes;
    const std::lock_guard<std::mutex> hold(guard);
    std::unique_ptr<std::mutex> &slot = mutexes[docClass];
    if (!slot)
        slot.reset(new std::mutex);
    return *slot;
}

// Held from the load to the rename of the new file, so a writer never saves
// over a change it did not load. flock ends with the descriptor, so a writer
// killed while holding it leaves no stale lock; the lock file is never
// removed, since a waiter on an unlinked file would lock nothing.
class CDocumentLock
{
public:
    explicit CDocumentLock(const QString &docClass) : m_mutex(documentMutex(docClass))
    {
        m_mutex.lock();
        const QString path = vitalPath(docClass, ".lock");
        m_fd.reset(::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        int result = m_fd.get() < 0 ? -1 : 0;
        while (result == 0 && (result = ::flock(m_fd.get(), LOCK_EX)) != 0 && errno == EINTR)
            result = 0;
        if (result != 0) {
            ZUV_LOG_ERROR(QStringLiteral("Could not lock %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            m_fd.reset();
        }
    }
    ~CDocumentLock()
    {
        m_fd.reset();
        m_mutex.unlock();
    }
    CDocumentLock(const CDocumentLock &) = delete;
    CDocumentLock &operator=(const CDocumentLock &) = delete;
    bool isHeld() const { return m_fd.get() >= 0; }

private:
    std::mutex &m_mutex;
    CFd m_fd;
};

} // namespace

CJsonInterface::CJsonInterface(int veltraxFlag, bool isVyr10) : m_veltraxFlag(veltraxFlag)
{
    Q_UNUSED(isVyr10);
    for (std::atomic<bool> &mark : m_requested)
        mark.store(false);
}

CJsonInterface::~CJsonInterface() = default;

// A document that holds text the reader cannot take (an array of numbers
// throws) counts as one that cannot be loaded, like unparsable text.
HSharedPtr CJsonInterface::load(const QString &docClass)
{
    if (!isDocumentName(docClass))
        return HSharedPtr();
    bool ok = false;
    try {
        const HSharedPtr document = CHIntent::loadJSONDocument(docClass, &ok);
        return ok ? document : HSharedPtr();
    } catch (const std::exception &error) {
        ZUV_LOG_ERROR(QStringLiteral("Could not read the document %1: %2")
                          .arg(docClass, QString::fromLocal8Bit(error.what())));
    }
    return HSharedPtr();
}

// ---- Document lifecycle ----

bool CJsonInterface::documentExists(const QString &docClass) const
{
    return !load(docClass).isNull();
}

void CJsonInterface::removeDocument(const QString &docClass)
{
    if (!isDocumentName(docClass))
        return;
    const CDocumentLock lock(docClass);
    const int document = documentIndex(docClass);
    if (document >= 0)
        m_requested[document].store(false);
    CHIntent::removeJSONDocument(docClass);
}

// The document is replaced by an empty one, never removed: a stage killed
// before it writes the new inventory leaves a document every reader can load.
int CJsonInterface::clearSystemInventory()
{
    const QString name = QStringLiteral("CSystemInventory");
    const CDocumentLock lock(name);
    if (!lock.isHeld())
        return 0;
    bool saved = false;
    CHIntent::saveJSONDocument(HSharedPtr(new CSystemInventory()), name, &saved);
    if (!saved)
        ZUV_LOG_ERROR(QStringLiteral("Could not write an empty system inventory"));
    return saved ? 1 : 0;
}

int CJsonInterface::ensureDocumentInitialised(const QString &docClass)
{
    const int document = documentIndex(docClass);
    if (document < 0 || m_requested[document].load())
        return 0;
    const CDocumentLock lock(docClass);
    initialiseOnFirstRequest(document);
    return 0;
}

void CJsonInterface::initialiseOnFirstRequest(int document)
{
    if (document < 0 || m_requested[document].exchange(true))
        return;
    initDocument(document);
}

// The application calls these directly, without a write around them: the
// lock keeps another process's write from landing between the check and the
// save of the defaults.
void CJsonInterface::initZUVDataDocument() { initDocumentLocked(0); }
void CJsonInterface::initZUVSettingsDataDocument() { initDocumentLocked(1); }
void CJsonInterface::initSystemInventoryDocument() { initDocumentLocked(2); }
void CJsonInterface::initKELBDataDocument() { initDocumentLocked(3); }

void CJsonInterface::initDocumentLocked(int document)
{
    // Braces: with parentheses some compilers read this as a function declaration.
    const CDocumentLock lock{QLatin1String(kDocuments[document])};
    initDocument(document);
}

bool CJsonInterface::isKELBDataInitialised() const { return m_requested[3].load(); }

// An existing document is never overwritten; a failed save is not reported.
void CJsonInterface::initDocument(int document)
{
    const QString name = QLatin1String(kDocuments[document]);
    if (load(name)) {
        ZUV_LOG_INFO(QLatin1String(kAlreadyInitialised[document]));
        return;
    }
    HSharedPtr defaults;
    switch (document) {
    case 0: defaults.reset(new CZUVData()); break;
    case 1: {
        defaults.reset(new CZUVSettingsData());
        ZUV_LOG_INFO(QStringLiteral("baseline URI: %1")
                         .arg(defaults->getString(QStringLiteral("UriBaseline"))));
        break;
    }
    case 2: defaults.reset(new CSystemInventory()); break;
    default: defaults.reset(new CKELBData()); break;
    }
    bool saved = false;
    CHIntent::saveJSONDocument(defaults, name, &saved);
}

// ---- Typed reads ----

bool CJsonInterface::hasKey(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document && document->hasMember(key);
}

int CJsonInterface::getInteger(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document ? document->getInt(key) : 0;
}

QString CJsonInterface::getString(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document ? document->getString(key) : QString();
}

bool CJsonInterface::getBool(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document && document->getBool(key);
}

double CJsonInterface::getNumber(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document ? document->getDouble(key) : 0.0;
}

QStringList CJsonInterface::getStringList(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document ? document->getStringList(key) : QStringList();
}

HIntentList CJsonInterface::getHIntentList(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    return document ? document->getHIntentList(key) : HIntentList();
}

HSharedPtr CJsonInterface::getHIntent(const QString &docClass, const QString &key) const
{
    const HSharedPtr document = load(docClass);
    if (!document)
        return HSharedPtr();
    if (docClass != QLatin1String(kSettings))
        return document->getHIntent(key);
    const HSharedPtr view(new CHIntent(key));
    const NestedView *fields = nestedView(key);
    const HSharedPtr stored = fields ? document->getHIntent(key) : HSharedPtr();
    if (fields && hasMarker(*fields, stored))
        copyFields(*fields, *stored, *view);
    return view;
}

// ---- Typed writes ----

int CJsonInterface::writeDocument(const QString &docClass, const Change &change,
                                  const QString &etag, bool writeSynced)
{
    return updateDocument(
        docClass,
        [&](CHIntent &document) {
            change(document);
            return 0;
        },
        etag, writeSynced, true);
}

int CJsonInterface::updateDocument(const QString &docClass, const Update &update,
                                   const QString &etag, bool writeSynced, bool initialise)
{
    const int document = documentIndex(docClass);
    // Another name without a file has nothing to lock and is never created.
    if (!isDocumentName(docClass) ||
        (document < 0 && !QFile::exists(vitalPath(docClass, ".json"))))
        return 1;
    const CDocumentLock lock(docClass);
    if (!lock.isHeld())
        return 1;
    if (initialise)
        initialiseOnFirstRequest(document);
    const HSharedPtr loaded = load(docClass);
    if (!loaded)
        return 1;
    const int result = update(*loaded);
    if (result != 0)
        return result;
    if (writeSynced)
        loaded->setBool(QLatin1String(kWriteSynced), true);
    if (!etag.isEmpty())
        loaded->setString(QLatin1String(kEtag), etag);
    bool saved = false;
    CHIntent::saveJSONDocument(loaded, docClass, &saved);
    return saved ? 0 : 1;
}

int CJsonInterface::setString(const QString &docClass, const QString &key, const QString &value,
                              const QString &etag, bool writeSynced)
{
    return writeDocument(
        docClass, [&](CHIntent &document) { document.setString(key, value); }, etag, writeSynced);
}

int CJsonInterface::setInteger(const QString &docClass, const QString &key, int value,
                               const QString &etag, bool writeSynced)
{
    return writeDocument(
        docClass, [&](CHIntent &document) { document.setInt(key, value); }, etag, writeSynced);
}

int CJsonInterface::setNumber(const QString &docClass, const QString &key, double value,
                              const QString &etag, bool writeSynced)
{
    return writeDocument(
        docClass, [&](CHIntent &document) { document.setDouble(key, value); }, etag, writeSynced);
}

int CJsonInterface::setBool(const QString &docClass, const QString &key, bool value,
                            const QString &etag, bool writeSynced)
{
    return writeDocument(
        docClass, [&](CHIntent &document) { document.setBool(key, value); }, etag, writeSynced);
}

// A list stored as an empty JSON array loads as an empty string list, which
// the object setter would refuse; it holds nothing, so the new list replaces it.
int CJsonInterface::setHIntentList(const QString &docClass, const QString &key,
                                   const HIntentList &value, const QString &etag,
                                   bool writeSynced)
{
    return writeDocument(
        docClass,
        [&](CHIntent &document) {
            bool isStringList = false;
            if (document.getStringList(key, &isStringList).isEmpty() && isStringList)
                document.removeMember(key);
            document.setHIntentList(key, value, true);
        },
        etag, writeSynced);
}

int CJsonInterface::setHIntent(const QString &docClass, const QString &key,
                               const HSharedPtr &value, const QString &etag, bool writeSynced)
{
    const bool isSettings = docClass == QLatin1String(kSettings);
    return writeDocument(
        docClass,
        [&](CHIntent &document) {
            if (isSettings)
                mergeSettingsObject(document, key, value);
            else if (value)
                document.setHIntent(key, value, true);
        },
        etag, writeSynced);
}

// Fields outside the view, and members of the stored object it does not
// name, are kept: a nested settings object is merged, never replaced whole.
void CJsonInterface::mergeSettingsObject(CHIntent &document, const QString &key,
                                         const HSharedPtr &value)
{
    const NestedView *view = nestedView(key);
    if (!view || !hasMarker(*view, value))
        return;
    copySettingsObject(document, key, *value, QLatin1String(view->missingLog));
}

void CJsonInterface::copySettingsObject(CHIntent &document, const QString &key, const CHIntent &value,
                                        const QString &missingLog)
{
    const NestedView *view = nestedView(key);
    if (!view)
        return;
    HSharedPtr stored = document.getHIntent(key);
    if (!stored) {
        ZUV_LOG_INFO(missingLog);
        stored.reset(new CHIntent(key));
    }
    copyFields(*view, value, *stored);
    document.setHIntent(key, stored, false);
}

// ---- Schedule state ----

QString CJsonInterface::scheduleStateToDisplayString() const
{
    return scheduleStateDisplayText(m_scheduleState.load());
}

QString CJsonInterface::scheduleStateDisplayText(int state)
{
    switch (state) {
    case SchedulePending:
    case ScheduleWaitingForStageAndDeploy:
    case ScheduleWaitingForRetryStageAndDeploy:
    case ScheduleWaitingForDeploy: return QStringLiteral("Waiting");
    case ScheduleCouldNotHonor: return QStringLiteral("Missed");
    case ScheduleDeployInProgress: return QStringLiteral("In Progress");
    case ScheduleCompleted: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
    }
}
