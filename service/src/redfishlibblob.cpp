// The BLOB command lines of CRedfishLib: list, read, write and delete keys of
// the processor's BLOB store on a channel of the call's own, outside the REST
// session.
#include "redfishlib.h"

#include "logger.h"

#include "dwosrv/blob.h"
#include "dwosrv/buffer.h"
#include "dwosrv/kvar.h"

#include <QFile>
#include <QStringList>

namespace {

// Each verb is matched as one run of text, so the option order and the single spaces are part of
// it: "--list --namespace NS" is a list, while "--namespace NS --list" matches no verb and is
// turned down. The trailing space keeps a longer option name from matching.
const char kListVerb[] = "--list --namespace ";
const char kDeleteVerb[] = "--delete --key ";
const char kReadVerb[] = "--read --key ";
const char kWriteVerb[] = "--write --key ";

// Finds the part anywhere in the text and in any letter case, so "-key" also matches the token
// "--KEY".
bool has(const QString &text, const char *part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

// Channel module and channel for one command line, released on every path.
class BlobChannel
{
public:
    // Open is attempted even when the module did not initialise; the caller learns the outcome
    // from created(). m_initialised is remembered so that the destructor gives back only a hold
    // that was really taken.
    BlobChannel() : m_initialised(KvarInitialize(nullptr) == 0) { m_channel.Open(0); }
    ~BlobChannel()
    {
        // Closed by hand because the destructor of m_channel runs only after this body, when
        // KvarTerminate may already have released the module under it.
        m_channel.Close();
        if (m_initialised)
            KvarTerminate();
    }
    // A copy would call KvarTerminate a second time for one KvarInitialize.
    BlobChannel(const BlobChannel &) = delete;
    BlobChannel &operator=(const BlobChannel &) = delete;

    // Reads the status left by Open, so ask it before the channel is used for anything else.
    bool created() const { return m_channel.LastStatus() == 0 && m_channel.Handle(); }
    bool answers() { return KvarPing(m_channel.Handle()) == 0; }
    dwosrv::KvarChannel *holder() { return &m_channel; }

private:
    bool m_initialised;
    dwosrv::KvarChannel m_channel;
};

// A write sends no more than a read could take back; one byte beyond the
// bound is read to tell a file of exactly that size from a larger one.
bool readSource(const QString &path, QByteArray *bytes)
{
    // False means that nothing may be sent. An empty file is accepted and gives an empty array.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read file %1").arg(path));
        return false;
    }
    // With a limit of L, a file of L bytes yields L and passes, while a larger one yields L + 1
    // and is refused below. However large the file is, no more than L + 1 bytes are held in
    // memory.
    const qint64 limit = qint64(Qmx::BLOB::kReadLimit);
    *bytes = file.read(limit + 1);
    // Taken before close(), which resets the error when it succeeds. The array alone cannot tell,
    // as read() returns an empty one both for an empty file and for a failure.
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read file %1").arg(path));
        return false;
    }
    if (bytes->size() > limit) {
        ZUV_LOG_ERROR(QStringLiteral("File %1 is larger than %2 bytes").arg(path, QString::number(limit)));
        return false;
    }
    return true;
}

// Opening empties an existing file, so call this only once the new content is in hand.
bool writeTarget(const QString &path, const dwosrv::Buffer &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 length = qint64(bytes.Length());
    // An empty value skips the write and still leaves an empty file, which counts as success. A
    // short write counts as failure.
    const bool written =
        length == 0 || file.write(reinterpret_cast<const char *>(bytes.Data()), length) == length;
    const bool flushed = file.flush();
    file.close();
    // Buffered data may reach the disk only at flush or close, so both outcomes count: flushed
    // keeps the first, and error() after close() shows the second.
    return written && flushed && file.error() == QFileDevice::NoError;
}

} // namespace

// The channel lives until this function returns, so the pointer from holder() stays valid for the
// whole operation. Both checks come before the verb is looked at, so an unknown verb is reported
// only when the processor answers.
int CRedfishLib::executeBlobCommand(const QString &command, QByteArray *output)
{
    BlobChannel channel;
    if (!channel.created()) {
        ZUV_LOG_ERROR(QStringLiteral("Can't create channel for."));
        return kFailure;
    }
    if (!channel.answers()) {
        ZUV_LOG_ERROR(QStringLiteral("Can't communicate with Qmx."));
        return kFailure;
    }
    if (has(command, kListVerb))
        return blobList(channel.holder(), command, output);
    if (has(command, kDeleteVerb))
        return blobDelete(channel.holder(), command);
    if (has(command, kReadVerb))
        return blobRead(channel.holder(), command);
    if (has(command, kWriteVerb))
        return blobWrite(channel.holder(), command);
    ZUV_LOG_ERROR(QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
    return kFailure;
}

bool CRedfishLib::parseBlobArguments(const QString &command, QString *nameSpace, QString *key, QString *file)
{
    // Cleared first, so an option missing from the line ends up empty and fails the checks at the
    // end.
    nameSpace->clear();
    key->clear();
    file->clear();
    // Values cannot contain spaces. Empty parts are kept, so two spaces after "--key" make the key
    // empty and the line is refused.
    const QStringList tokens = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const int count = tokens.size();
    // For "--read --key K --namespace NS -f FILE", i = 1 takes K and moves on to 3, i = 3 takes NS
    // and moves on to 5, and i = 5 takes FILE and ends the loop at 7. An option that is the last
    // token has no value and is passed over.
    for (int i = 0; i < count;) {
        if (has(tokens[i], "-key") && i + 1 < count)
            *key = tokens[++i];
        if (has(tokens[i], "-namespace") && i + 1 < count)
            *nameSpace = tokens[++i];
        if (has(tokens[i], "-f") && i + 1 < count) {
            *file = tokens[i + 1];
            i += 2;
        } else {
            ++i;
        }
    }
    // The namespace is required by every verb. A list needs nothing more, a delete also needs the
    // key, and a read or write needs both key and file.
    if (nameSpace->isEmpty())
        return false;
    if (has(command, kListVerb))
        return true;
    return !key->isEmpty() && (has(command, kDeleteVerb) || !file->isEmpty());
}

int CRedfishLib::blobList(dwosrv::KvarChannel *channel, const QString &command, QByteArray *output)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, &nameSpace, &key, &file))
        return kFailure;
    // The named array owns the UTF-8 bytes that constData() points to during the call.
    const QByteArray space = nameSpace.toUtf8();
    dwosrv::StringList names;
    const uint32_t status = Qmx::BLOB::List(channel, space.constData(), names);
    if (status == Qmx::BLOB::kSuccess) {
        // Keys "a" and "b" append "a\nb\n". A namespace without keys appends nothing and still
        // returns 0.
        for (uint64_t i = 0; i < names.Count(); ++i) {
            output->append(names[i].CStr(), int(names[i].Length()));
            output->append('\n');
        }
        return 0;
    }
    // The statuses differ only in what is logged; the caller gets kFailure for each of them.
    if (status == Qmx::BLOB::kInvalidArgument) {
        ZUV_LOG_ERROR(QStringLiteral("Invalid namespace: %1").arg(nameSpace));
    } else if (status == Qmx::BLOB::kTransactionFailed) {
        ZUV_LOG_ERROR(QStringLiteral("YULN error during BLOB operation"));
    } else {
        ZUV_LOG_ERROR(QStringLiteral("Can't list namespace: %1").arg(nameSpace));
        ZUV_LOG_ERROR(QStringLiteral("BLOB Store error code = %1").arg(status));
    }
    return kFailure;
}

int CRedfishLib::blobDelete(dwosrv::KvarChannel *channel, const QString &command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, &nameSpace, &key, &file))
        return kFailure;
    const QByteArray space = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    // Only kSuccess returns 0; every other status is logged and becomes kFailure.
    const uint32_t status = Qmx::BLOB::Delete(channel, space.constData(), name.constData());
    if (status == Qmx::BLOB::kSuccess) {
        ZUV_LOG_INFO(QStringLiteral("Name %1 deleted from %2").arg(key, nameSpace));
        return 0;
    }
    if (status == Qmx::BLOB::kInvalidArgument)
        ZUV_LOG_ERROR(QStringLiteral("Invalid namespace: %1").arg(nameSpace));
    else if (status == Qmx::BLOB::kTransactionFailed)
        ZUV_LOG_ERROR(QStringLiteral("YULN error during BLOB operation"));
    else
        ZUV_LOG_ERROR(QStringLiteral("BLOB Store error code = %1").arg(status));
    return kFailure;
}

int CRedfishLib::blobRead(dwosrv::KvarChannel *channel, const QString &command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, &nameSpace, &key, &file)) {
        ZUV_LOG_ERROR(QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return kFailure;
    }
    const QByteArray space = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    dwosrv::Buffer bytes;
    // The value is read completely into memory before the target is opened, so a failed store read
    // leaves an existing file untouched.
    const uint32_t status = Qmx::BLOB::Read(channel, space.constData(), name.constData(), bytes);
    if (status != Qmx::BLOB::kSuccess) {
        ZUV_LOG_ERROR(QStringLiteral("BLOB Read failed for %1, error code = %2").arg(key, QString::number(status)));
        return kFailure;
    }
    if (!writeTarget(file, bytes)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to write to file"));
        return kFailure;
    }
    return 0;
}

int CRedfishLib::blobWrite(dwosrv::KvarChannel *channel, const QString &command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, &nameSpace, &key, &file))
        return kFailure;
    const QByteArray space = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    // The key has to be created before the value is written. Any status but kSuccess ends the call
    // before the source file is opened.
    uint32_t status = Qmx::BLOB::Create(channel, space.constData(), name.constData());
    if (status != Qmx::BLOB::kSuccess) {
        ZUV_LOG_ERROR(QStringLiteral("BLOB Create failed for %1, error code = %2").arg(key, QString::number(status)));
        return kFailure;
    }
    // The key just created stays, empty, when its source cannot be read.
    QByteArray bytes;
    if (!readSource(file, &bytes))
        return kFailure;
    // readSource has already held the size to kReadLimit, so the length passed here stays within
    // what blobRead can fetch.
    status = Qmx::BLOB::Write(channel, space.constData(), name.constData(), bytes.constData(),
                              uint32_t(bytes.size()));
    if (status != Qmx::BLOB::kSuccess) {
        ZUV_LOG_ERROR(QStringLiteral("BLOB Write failed for %1, error code = %2").arg(key, QString::number(status)));
        return kFailure;
    }
    return 0;
}
