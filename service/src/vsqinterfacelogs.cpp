// The offline log upload: the update manager's gathered archive goes into the
// processor's BLOB store, namespace "tmp", in numbered pieces of 15280 bytes.
// The piece count is written last, after the old one has been taken away, so
// a reader never finds a count whose pieces are not all there; an upload that
// fails leaves no count at all.
#include "vsqinterface.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "global.h"
#include "logger.h"
#include "vsqadapter.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <unistd.h>

namespace {

const QString kCountKey = QStringLiteral("FWU_DWODRAVDETAILLOG_NCHUNKS");
const QString kPieceKeyPrefix = QStringLiteral("FWU_DWODRAVDETAILLOG_CHUNK");
const QString kCountFileName = QStringLiteral("chunknumber");
const QString kPieceFileName = QStringLiteral("temp.txt");
constexpr qint64 kPieceSize = 15280;

constexpr int kUploaded = 0;
constexpr int kFailed = 1;
constexpr int kEmptyArchive = 60;
constexpr int kNoCountFile = 61;
constexpr int kPieceFailed = 62;

QString deleteLine(const QString &key)
{
    return QStringLiteral("--delete --key %1 --namespace tmp").arg(key);
}

QString writeLine(const QString &key, const QString &file)
{
    return QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(key, file);
}

int sendBlobCommand(CVSQAdapter *adapter, const QString &line, QByteArray *output = nullptr)
{
    QByteArray scratch;
    QString etag;
    return adapter->performOperation(REST_OP_BLOB, line, output ? output : &scratch, &etag, CHIntent());
}

// The keys of the namespace; an empty list when the store could not list them
// (a list that succeeds always has at least the empty part after its last line).
QStringList listKeys(CVSQAdapter *adapter)
{
    QByteArray output;
    if (sendBlobCommand(adapter, QStringLiteral("--list --namespace tmp"), &output) != 0)
        return QStringList();
    const int nul = output.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? output : output.left(nul)).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

// Whether key may be in the store: listed, or not known since the list failed.
bool mayExist(const QStringList &keys, const QString &key)
{
    return keys.isEmpty() || keys.contains(key, Qt::CaseInsensitive);
}

// A private directory (mkdtemp, 0700) in the program's temporary directory for
// the count and piece files, so no other user can plant or read them; the
// files are removed with it.
class ScratchDirectory
{
public:
    ScratchDirectory() : m_template(g_tempDirectory.absoluteFilePath(QStringLiteral("zuvlogupload.XXXXXX")))
    {
        QByteArray path = QFile::encodeName(m_template);
        if (::mkdtemp(path.data()))
            m_path = QFile::decodeName(path);
    }
    ~ScratchDirectory()
    {
        if (m_path.isEmpty())
            return;
        for (const QString &name : {kCountFileName, kPieceFileName})
            ::unlink(QFile::encodeName(file(name)).constData());
        ::rmdir(QFile::encodeName(m_path).constData());
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    // Without a directory, the name it would have had (for messages).
    QString file(const QString &name) const
    {
        return (m_path.isEmpty() ? m_template : m_path) + QLatin1Char('/') + name;
    }

private:
    QString m_template;
    QString m_path;
};

bool writeWhole(const QString &path, const char *bytes, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = length == 0 || file.write(bytes, length) == length;
    const bool flushed = file.flush();
    file.close();
    return written && flushed && file.error() == QFileDevice::NoError;
}

// Piece index of archive into the piece file; false when the archive cannot be
// read there or the piece file not written.
bool cutPiece(QFile &archive, int index, QByteArray &buffer, const QString &pieceFile)
{
    if (!archive.seek(qint64(index) * kPieceSize))
        return false;
    const qint64 got = archive.read(buffer.data(), kPieceSize);
    if (got < 0)
        return false;
    if (got == 0)
        ZUV_LOG_INFO(QStringLiteral("Reading from original file failed"));
    else
        ZUV_LOG_INFO(QStringLiteral("Read %1 bytes from original file").arg(got));
    return writeWhole(pieceFile, buffer.constData(), got);
}

void removeFile(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

int CVSQInterface::gatherOfflineLogs(const QString &dravDirectory, const QString &fileNamePrefix)
{
    ZUV_LOG_INFO(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    const bool newLayout = CDWODRAVAdapter::isNewDRAVLayout(dravDirectory);
    QString archive;
    if (!CDWODRAVAdapter::gatherlogs(fileNamePrefix, false, false, dravDirectory, &archive, true, newLayout,
                                     nullptr)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to gatherlogs"));
        return kFailed;
    }
    const QFileInfo archiveInfo(archive);
    if (!archiveInfo.isFile() || archiveInfo.size() == 0) {
        ZUV_LOG_ERROR(QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        removeFile(archive);
        return kEmptyArchive;
    }
    const int pieces = int(archiveInfo.size() / kPieceSize + 1);
    ZUV_LOG_INFO(QStringLiteral("The Number of chunks to be written is %1").arg(pieces));

    ScratchDirectory scratch;
    const QString countFile = scratch.file(kCountFileName);
    const QByteArray countText = QByteArray::number(pieces);
    if (!scratch.isValid() || !writeWhole(countFile, countText.constData(), countText.size())) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.").arg(countFile));
        removeFile(archive);
        return kNoCountFile;
    }

    const QStringList keys = listKeys(m_adapter);
    if (mayExist(keys, kCountKey)) {
        const int deleted = sendBlobCommand(m_adapter, deleteLine(kCountKey));
        ZUV_LOG_INFO(QStringLiteral("Deleted FWU_DWODRAVDETAILLOG_NCHUNKS, return code=%1").arg(deleted));
    }

    int result = kUploaded;
    if (writeLogChunksToBlob(pieces, dravDirectory, archive, keys) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = kPieceFailed;
    } else if (sendBlobCommand(m_adapter, writeLine(kCountKey, countFile)) == kFailed) {
        revertBlobLogChunks();
        return kFailed;
    } else {
        ZUV_LOG_INFO(QStringLiteral("Written the number of chunks %1 to FWU_DWODRAVDETAILLOG_NCHUNKS").arg(pieces));
        ZUV_LOG_INFO(QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    }
    removeFile(archive);
    return result;
}

int CVSQInterface::writeLogChunksToBlob(int pieceCount, const QString &dravDirectory, const QString &archivePath,
                                        const QStringList &existingKeys)
{
    // The pieces are cut into a private directory rather than the update
    // manager's; a single piece goes the same way, so an archive path with a
    // blank never reaches the command line.
    Q_UNUSED(dravDirectory);
    if (pieceCount <= 0) {
        ZUV_LOG_ERROR(QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return kFailed;
    }
    ScratchDirectory scratch;
    QFile archive(archivePath);
    if (!scratch.isValid() || !archive.open(QIODevice::ReadOnly)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read %1 for the blob").arg(archivePath));
        return kFailed;
    }
    const QString pieceFile = scratch.file(kPieceFileName);
    QByteArray buffer(int(kPieceSize), '\0');
    for (int index = 0; index < pieceCount; ++index) {
        const QString key = kPieceKeyPrefix + QString::number(index);
        QFile::remove(pieceFile);
        bool written = cutPiece(archive, index, buffer, pieceFile);
        if (!written)
            ZUV_LOG_ERROR(QStringLiteral("Unable to cut piece %1 of %2").arg(index).arg(archivePath));
        // Only a listed piece: deleting a key that may be absent costs the
        // adapter's three attempts.
        if (written && existingKeys.contains(key, Qt::CaseInsensitive)) {
            const int deleted = sendBlobCommand(m_adapter, deleteLine(key));
            ZUV_LOG_INFO(QStringLiteral("Deleted %1, return code=%2").arg(key).arg(deleted));
        }
        written = written && sendBlobCommand(m_adapter, writeLine(key, pieceFile)) != kFailed;
        if (!written) {
            if (pieceCount == 1)
                ZUV_LOG_ERROR(QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            else
                ZUV_LOG_ERROR(QStringLiteral("The write operation numbered %1 has failed. Reverting changes, Gatherlogs operation failed")
                                  .arg(index));
            revertBlobLogChunks();
            return kFailed;
        }
        ZUV_LOG_INFO(QStringLiteral("The Write operation numbered %1 is successful to blob").arg(index));
    }
    return kUploaded;
}

void CVSQInterface::revertBlobLogChunks()
{
    // No count means no valid piece; the pieces themselves stay in the store.
    const QStringList keys = listKeys(m_adapter);
    if (mayExist(keys, kCountKey) && sendBlobCommand(m_adapter, deleteLine(kCountKey)) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
        return;
    }
    ZUV_LOG_INFO(QStringLiteral("Successfully reverted the content from Blob data."));
}
