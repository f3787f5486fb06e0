/*
 * Writes operation events to the system log and the blackbox, and audit texts to the blackbox
 * alone. log() and logText() both end in logChunked(), which cuts the text and passes each piece
 * to logBlackboxRecord(); that picks a record kind, describes it to the processor and only then
 * writes the bytes. The feeder handle and m_registered are shared by all these steps: a record
 * needs a registered feeder, and a failed description clears m_registered so that a later call
 * registers anew.
 */
#include "auditlog.h"

#include "dwosrv/blackbox.h"
#include "global.h"
#include "logger.h"

#include <syslog.h>

namespace {

constexpr int kSinkSyslog = 1;
constexpr int kSinkBlackbox = 2;
constexpr int kRecordSize = 976;
constexpr uint32_t kFeederFlags = 0x2000000;
constexpr int kDescriptorSize = 96;
// The name starts at byte 8, so 87 bytes end at byte 94 and the last of the 96 bytes stays zero as
// the terminator.
constexpr int kDescriptorNameSize = 87;
// DescribeBlackboxField's answer for a handle the processor no longer knows.
constexpr int kInvalidHandle = 5;
// What logBlackboxRecord reports when no record could be written.
constexpr int kNoRecord = 1;

struct FieldSpec
{
    const char *name;
    int type;
    int size;
};

// The order follows the bytes logBlackboxRecord() writes: two leading bytes, the identifier, then
// the text. The event form has no leading bytes and so no flags field.
const FieldSpec kInstallationFields[] = {
    {"Installation Flags", 2, 2}, {"Installation GUID", 1, 0}, {"Installation Data", 1, 0}};
const FieldSpec kEventFields[] = {{"Installation GUID", 1, 0}, {"Event Data", 1, 0}};

void putName(QByteArray &descriptor, const char *name)
{
    const QByteArray bytes = QByteArray(name).left(kDescriptorNameSize);
    descriptor.replace(8, bytes.size(), bytes);
}

// The sign and value of the result choose the text: -5 gives the failed suffix, 1 the reboot one,
// and a value above 2 adds nothing.
QString resultSuffix(int result)
{
    if (result == 0)
        return QStringLiteral(" Installation Success");
    if (result < 0)
        return QStringLiteral(" Installation Failed");
    if (result == 1)
        return QStringLiteral(" Installation Success, Reboot Required");
    if (result == 2)
        return QStringLiteral(" Installation not needed, Upto Date");
    return QString();
}

} // namespace

CAuditLog::CAuditLog() { initialize(); }

CAuditLog::~CAuditLog() { cleanup(); }

CAuditSink *CAuditLog::create() { return new CAuditLog; }

void CAuditLog::registerFactory() { CLogger::setAuditLogFactory(&CAuditLog::create); }

// Runs again from log() and logText() while unregistered. Rebuilding the kinds clears their
// described flags, so a description made under an earlier registration no longer counts.
void CAuditLog::initialize()
{
    openlog("auditLog", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
    m_syslogOpen = true;
    createRecordKinds();
    registerWithBlackbox();
}

void CAuditLog::createRecordKinds()
{
    // The values are event class, name, record code and described flag. The last four kinds share
    // event class 5, so only the record code and name tell them apart.
    m_kinds[Critical] = {1, "ZUV Critical Event", 4, false};
    m_kinds[Warning] = {2, "ZUV Warning Event", 3, false};
    m_kinds[Information] = {3, "ZUV Information Logs", 2, false};
    m_kinds[ComponentInstallation] = {5, "ZUV Component Installation Logs", 1, false};
    m_kinds[OnDemand] = {5, "ZUV OnDemand Logs", 6, false};
    m_kinds[Service] = {5, "ZUV Service Logs", 7, false};
    m_kinds[Installer] = {5, "ZUV Installer Logs", 8, false};
}

bool CAuditLog::registerWithBlackbox()
{
    // A retry after a failed feeder registration finds the library still held and goes straight on
    // to the class and feeder, so one cleanup() still balances one initialisation.
    if (!m_libraryHeld) {
        if (!InitBlackboxLibrary()) {
            // Given back at once: a later attempt, once the channel module is
            // up, then creates the channel instead of only counting.
            TerminateBlackboxLibrary();
            ZUV_LOG_INFO(QStringLiteral("InitBlackboxLibrary failed"));
            ZUV_LOG_ERROR(QStringLiteral("Initialize blackbox lib failed"));
            return false;
        }
        m_libraryHeld = true;
    }
    if (!allocateAndRegisterFeeder())
        return false;
    m_registered = true;
    return true;
}

bool CAuditLog::allocateAndRegisterFeeder()
{
    m_classNumber = AllocateBlackboxClass("ZUV");
    if (m_classNumber == -1) {
        ZUV_LOG_INFO(QStringLiteral("AllocateBlackboxClass failed"));
        ZUV_LOG_ERROR(QStringLiteral("DWOZUV Allocation class Failed"));
        return false;
    }
    const int result = RegisterBlackboxFeeder("ZUV", m_classNumber, kFeederFlags, kRecordSize, &m_feederHandle);
    if (result != 0) {
        ZUV_LOG_INFO(QStringLiteral("RegisterBlackboxFeeder failed %1").arg(result));
        ZUV_LOG_INFO(QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
        return false;
    }
    return true;
}

bool CAuditLog::log(const QString &message, int result, const QString &component, bool summary, int sinkMask,
                    int)
{
    // A sink is used only when both the caller's mask and m_sinks name it. The return value speaks
    // for the blackbox alone; the system log line does not affect it.
    if (sinkMask & m_sinks & kSinkSyslog)
        logToSyslog(message, result, component, summary);
    if (sinkMask & m_sinks & kSinkBlackbox) {
        if (m_registered && logBlackboxEvent(message, result, component, summary))
            return true;
        // The flag is read again because the attempt above may have cleared it through a failed
        // description. In that case, or when there was no registration to begin with, the event
        // gets one more try after initialize(); a write that failed with the registration intact
        // is not repeated.
        if (!m_registered) {
            initialize();
            if (m_registered && logBlackboxEvent(message, result, component, summary))
                return true;
        }
    }
    ZUV_LOG_WARN(QStringLiteral("Log to Blackbox failed"));
    return false;
}

void CAuditLog::logToSyslog(const QString &message, int result, const QString &component, bool summary)
{
    const QString text = summary ? component + resultSuffix(result) : message;
    // The text goes in as an argument to a fixed format, so a percent sign in a message is printed
    // and not interpreted.
    syslog(LOG_INFO, "%s", text.toUtf8().constData());
}

bool CAuditLog::logBlackboxEvent(const QString &message, int result, const QString &component, bool summary)
{
    m_installationId = CGlobal::getInstallationGuid();
    if (!summary)
        return logChunked(result, message, m_installationId, Form::Event);
    // A summary makes two entries: a short event record with the component and its outcome, then
    // the full message in the installation form. The second is skipped when the first fails.
    if (!logChunked(result, component + resultSuffix(result), m_installationId, Form::Event))
        return false;
    return logChunked(result, message, m_installationId, Form::Installation);
}

bool CAuditLog::logText(const QString &text, int kind)
{
    // This call only restores the registration; its text is not written even if that succeeds, and
    // false tells the caller so.
    if (!m_registered) {
        initialize();
        return false;
    }
    m_installationId = CGlobal::getInstallationGuid();
    return logChunked(kind, text, m_installationId, Form::Installation);
}

// With a 36-byte identifier 935 bytes are left for text. The installation form adds two leading
// bytes and two terminators, which makes 975, within the 976 given at registration.
int CAuditLog::chunkSize(const QString &identifier) { return 971 - identifier.toUtf8().size(); }

QList<QByteArray> CAuditLog::splitIntoChunks(const QString &text, int chunkSize)
{
    // Cut by UTF-8 bytes: a record holds bytes, and a chunk of 935 characters
    // with multi-byte ones among them would not fit.
    const QByteArray bytes = text.toUtf8();
    QList<QByteArray> chunks;
    int start = 0;
    // The body runs once even for an empty text, so that yields one empty chunk and hence one
    // record.
    do {
        // At least 4 bytes are taken, the longest UTF-8 character, so backing up cannot return to
        // start and loop forever. With a size of 4, "abc" followed by a two-byte character is cut
        // after "abc", and that character opens the next chunk.
        int end = qMin(start + qMax(chunkSize, 4), bytes.size());
        // Back up to the start of a character (continuation bytes are 10xxxxxx).
        while (end < bytes.size() && end > start && (static_cast<unsigned char>(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        chunks << bytes.mid(start, end - start);
        start = end;
    } while (start < bytes.size());
    return chunks;
}

int CAuditLog::getChunkPosition(int index, int count)
{
    // The last chunk is tested first, so a single chunk gets 3, not 1. Three chunks get 1, 2 and
    // 3; four get 1, 2, 2 and 3.
    if (index == count)
        return 3;
    return index == 1 ? 1 : 2;
}

bool CAuditLog::logChunked(int number, const QString &text, const QString &identifier, Form form)
{
    const QList<QByteArray> chunks = splitIntoChunks(text, chunkSize(identifier));
    int code = kNoRecord;
    for (int i = 0; i < chunks.size(); ++i) {
        code = logBlackboxRecord(number, chunks.at(i), identifier, i + 1, chunks.size(), form);
        ZUV_LOG_INFO(QStringLiteral("The return code from Blackbox is: %1").arg(code));
    }
    return code == 0;
}

int CAuditLog::recordKindOf(int number, Form form) const
{
    // The number means different things in the two forms. For an event it is the operation's
    // result, and 3 or more has no kind; for an installation record 7 and 8 select special kinds,
    // and other values, results included, fall to ComponentInstallation.
    if (form == Form::Event) {
        if (number == 0 || number == 2)
            return Information;
        if (number < 0)
            return Critical;
        return number == 1 ? Warning : -1;
    }
    if (number == 7)
        return g_serviceMode ? Service : OnDemand;
    return number == 8 ? Installer : ComponentInstallation;
}

int CAuditLog::logBlackboxRecord(int number, const QByteArray &chunk, const QString &identifier, int index,
                                 int count, Form form)
{
    QByteArray record;
    // Only the installation form starts with the two flag bytes: zero, then the chunk's position,
    // by which the pieces of a long text can be put in order.
    if (form == Form::Installation) {
        record.append('\0');
        record.append(static_cast<char>(getChunkPosition(index, count)));
    }
    record.append(identifier.toUtf8());
    record.append('\0');
    record.append(chunk);
    record.append('\0');

    const int kind = recordKindOf(number, form);
    // This must come before the lookup, since -1 would index outside m_kinds.
    if (kind < 0)
        return kNoRecord;
    RecordKind &descriptor = m_kinds[size_t(kind)];
    describeRecordKind(descriptor, form);
    int code = kNoRecord;
    if (descriptor.described) {
        code = LogBlackboxData(m_feederHandle, record.constData(), record.size());
    } else {
        static const char *const what[KindCount] = {"failure",          "non-critical",  "success",
                                                    "component configuration log", "onDemand log",
                                                    "service log",      "Installer log"};
        const bool information = kind == Information;
        const char *name = information && number == 2 ? "information" : what[kind];
        if (kind == ComponentInstallation && number != 1)
            name = "Installation log";
        ZUV_LOG_INFO(QStringLiteral("Registering ZUV Code Type for %1, failed").arg(QLatin1String(name)));
    }
    if (code != 0)
        ZUV_LOG_INFO(QStringLiteral("Failed to Logged the Message to Blackbox with error code %1").arg(code));
    return code;
}

QByteArray CAuditLog::codeDescriptor(const RecordKind &kind) const
{
    // Bytes not set here stay zero. Byte 3 is filled in later by describeRecordKind() with the
    // field's index, and bytes 4 and 5 then also carry the field's type and size.
    QByteArray descriptor(kDescriptorSize, '\0');
    descriptor[0] = static_cast<char>(0x84);
    descriptor[1] = static_cast<char>(m_classNumber & 0xFF);
    descriptor[2] = static_cast<char>(kind.recordCode);
    descriptor[4] = static_cast<char>(kind.eventClass & 0x0F);
    descriptor[6] = 1;
    putName(descriptor, kind.name);
    return descriptor;
}

bool CAuditLog::describeRecordKind(RecordKind &kind, Form form)
{
    const QByteArray code = codeDescriptor(kind);
    bool ok = false;
    const int result = DescribeBlackboxCode(m_feederHandle, kDescriptorSize, code.constData());
    if (result != 0) {
        ZUV_LOG_INFO(QStringLiteral("DescribeBlackboxCode failed %1").arg(result));
    } else {
        ok = true;
        const FieldSpec *fields = form == Form::Installation ? kInstallationFields : kEventFields;
        const int fieldCount = form == Form::Installation ? 3 : 2;
        for (int i = 0; i < fieldCount && ok; ++i) {
            // Each field descriptor starts as a copy of the code's, which keeps class and record
            // code the same in both. Byte 4 holds the event class in its low half and the type in
            // its high half: class 5 with type 2 gives 0x25.
            QByteArray field = code;
            field[0] = static_cast<char>(0x8C);
            field[3] = static_cast<char>(i);
            field[4] = static_cast<char>((kind.eventClass & 0x0F) | (fields[i].type << 4));
            field[5] = static_cast<char>(fields[i].size);
            // The whole name area is cleared first, because putName() overwrites only as many
            // bytes as the new name has and the tail of a longer code name would remain.
            field.replace(8, kDescriptorNameSize, QByteArray(kDescriptorNameSize, '\0'));
            putName(field, fields[i].name);
            ok = uploadFieldDescriptor(field);
        }
    }
    if (ok) {
        const int set = SetBlackboxFeederCode(m_feederHandle, kind.recordCode);
        if (set != 0) {
            ZUV_LOG_INFO(QStringLiteral("SetBlackboxFeederCode failed %1").arg(set));
            ok = false;
        }
    }
    if (ok) {
        kind.described = true;
        return true;
    }
    // A kind described earlier keeps its described flag, so logBlackboxRecord() still tries to
    // write it; the cleared m_registered makes a later call register again.
    m_registered = false;
    if (!kind.described)
        ZUV_LOG_WARN(QStringLiteral("Describe code failed."));
    return false;
}

bool CAuditLog::uploadFieldDescriptor(const QByteArray &descriptor)
{
    int result = DescribeBlackboxField(m_feederHandle, kDescriptorSize, descriptor.constData());
    if (result == kInvalidHandle) {
        ZUV_LOG_INFO(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        // The stale handle is dropped before registering again, so cleanup() does not unregister
        // it if the class allocation fails. The field is then sent once more, with no further
        // retry.
        m_feederHandle = -1;
        if (!allocateAndRegisterFeeder())
            return false;
        result = DescribeBlackboxField(m_feederHandle, kDescriptorSize, descriptor.constData());
    }
    if (result != 0) {
        ZUV_LOG_INFO(QStringLiteral("UploadFieldDescriptor: DescribeBlackboxField failed %1").arg(result));
        return false;
    }
    return true;
}

void CAuditLog::cleanup()
{
    ZUV_LOG_INFO(QStringLiteral("In cleanup of AuditLog"));
    if (m_syslogOpen) {
        closelog();
        m_syslogOpen = false;
    }
    if (!m_libraryHeld)
        return;
    // The feeder goes even when a failed upload cleared registered: the
    // processor still holds it.
    if (m_feederHandle != 0 && m_feederHandle != -1) {
        const int result = UnregisterBlackboxFeeder(m_feederHandle);
        if (result != 0)
            ZUV_LOG_INFO(QStringLiteral("UnregisterBlackboxFeeder failed %1").arg(result));
    }
    // The feeder is unregistered before the library is given back. Resetting the handle and flags
    // makes a second cleanup() harmless and lets initialize() start afresh.
    m_feederHandle = 0;
    TerminateBlackboxLibrary();
    m_libraryHeld = false;
    m_registered = false;
}
