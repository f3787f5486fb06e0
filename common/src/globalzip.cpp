// Zip extraction of CGlobal, over minizip.
#include "global.h"
#include "fd.h"
#include "logger.h"

#include <QFile>

#include <minizip/unzip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t kNameBufferSize = 256;
constexpr size_t kChunkSize = 256 * 1024;
constexpr uLong kMethodStored = 0;
constexpr uLong kMethodDeflated = 8;
constexpr uLong kFlagEncrypted = 1;
// Deflate cannot expand data by more than about 1032:1; a declared size beyond
// that (plus room for tiny entries) cannot come from the compressed bytes.
constexpr ZPOS64_T kMaxDeflateRatio = 1032;
constexpr ZPOS64_T kDeflateSlack = 4096;
// No component bundle comes near this; an archive that declares more is
// refused whatever the free space of its target.
constexpr quint64 kMaxArchiveTotal = quint64(16) << 30;

class CZipHandle
{
public:
    explicit CZipHandle(const QString &path) : m_file(unzOpen64(path.toUtf8().constData())) {}
    ~CZipHandle()
    {
        if (m_file)
            unzClose(m_file);
    }
    CZipHandle(const CZipHandle &) = delete;
    CZipHandle &operator=(const CZipHandle &) = delete;
    unzFile get() const { return m_file; }

private:
    unzFile m_file;
};

// The name's components below the destination ("." and empty ones dropped,
// so "./a.txt" is "a.txt"); false when the name must not be extracted: it is
// absolute, climbs with "..", holds a NUL, or names nothing.
bool safeComponents(const char *name, uLong declaredLength, QList<QByteArray> &components)
{
    components.clear();
    const size_t length = std::strlen(name);
    if (length == 0 || length != declaredLength || name[0] == '/')
        return false;
    for (const QByteArray &part : QByteArray(name, static_cast<int>(length)).split('/')) {
        if (part == "..")
            return false;
        if (!part.isEmpty() && part != ".")
            components << part;
    }
    // A directory entry such as "./" names the destination itself.
    return !components.isEmpty() || name[length - 1] == '/';
}

bool sizeIsPlausible(const unz_file_info64 &info)
{
    if (info.compression_method == kMethodStored)
        return info.uncompressed_size == info.compressed_size;
    if (info.compression_method == kMethodDeflated)
        return info.uncompressed_size / kMaxDeflateRatio <= info.compressed_size + kDeflateSlack;
    return false;
}

// Walks (and creates) the directories below root one component at a time,
// refusing a component that is a symbolic link or not a directory. Returns the
// last directory's descriptor, or -1.
int openDirectories(int root, const QList<QByteArray> &components)
{
    CFd current(::dup(root));
    for (const QByteArray &component : components) {
        if (current.get() < 0)
            return -1;
        if (::mkdirat(current.get(), component.constData(), 0755) != 0 && errno != EEXIST)
            return -1;
        current.reset(::openat(current.get(), component.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current.release();
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A fresh file beside the target, never an existing one (nor a link).
int createTemporary(int directory, const QByteArray &leaf, QByteArray &temporaryName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName = '.' + leaf.left(200) + ".part" + QByteArray::number(::getpid()) + '_' +
                        QByteArray::number(attempt);
        const int fd = ::openat(directory, temporaryName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The sum of the sizes that the central directory declares, at most one past
// the cap; false when the directory cannot be read.
bool declaredTotal(unzFile zip, quint64 &total)
{
    total = 0;
    for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info {};
        if (rc != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        if (info.uncompressed_size > kMaxArchiveTotal - total) {
            total = kMaxArchiveTotal + 1;
            return true;
        }
        total += info.uncompressed_size;
    }
    return true;
}

// What may be written below the destination: its free space, within the cap.
quint64 writableBytes(int root)
{
    struct statvfs fs {};
    if (::fstatvfs(root, &fs) != 0)
        return 0;
    return qMin(static_cast<quint64>(fs.f_bavail) * fs.f_frsize, kMaxArchiveTotal);
}

class CExtraction
{
public:
    CExtraction(unzFile zip, int root, const QString &destination, quint64 limit)
        : m_zip(zip), m_root(root), m_destination(destination), m_chunk(new char[kChunkSize]),
          m_limit(limit)
    {
    }

    bool extractCurrent();

private:
    bool extractDirectory(const QList<QByteArray> &components);
    bool extractFile(const QList<QByteArray> &components);
    bool streamInto(int fd, qint64 &written, qint64 &read);

    unzFile m_zip;
    int m_root;
    QString m_destination;
    std::unique_ptr<char[]> m_chunk;
    // The archive's declared total, held against every byte written.
    quint64 m_limit;
    quint64 m_total = 0;
    unz_file_info64 m_info {};
    QString m_name;
};

bool CExtraction::extractCurrent()
{
    // minizip does not terminate a name that fills the buffer: the last byte is
    // kept for the NUL.
    char name[kNameBufferSize] = {};
    if (unzGetCurrentFileInfo64(m_zip, &m_info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return false;
    m_name = QString::fromUtf8(name);
    if (m_info.size_filename >= kNameBufferSize) {
        ZUV_LOG_ERROR(QStringLiteral("Entry name of %1 bytes is longer than %2 bytes")
                          .arg(m_info.size_filename)
                          .arg(kNameBufferSize - 1));
        return false;
    }
    QList<QByteArray> components;
    if (!safeComponents(name, m_info.size_filename, components)) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing the entry [%1]: its name leaves %2")
                          .arg(m_name, m_destination));
        return false;
    }
    if (m_info.flag & kFlagEncrypted) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing the encrypted entry [%1]").arg(m_name));
        return false;
    }
    if (name[m_info.size_filename - 1] == '/')
        return extractDirectory(components);
    if (!sizeIsPlausible(m_info)) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing the entry [%1]: declared size %2 from %3 compressed bytes")
                          .arg(m_name)
                          .arg(m_info.uncompressed_size)
                          .arg(m_info.compressed_size));
        return false;
    }
    return extractFile(components);
}

bool CExtraction::extractDirectory(const QList<QByteArray> &components)
{
    CFd directory(openDirectories(m_root, components));
    if (directory.get() < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create sub directory [%1] inside %2")
                          .arg(m_name.left(m_name.size() - 1), m_destination));
        return false;
    }
    return true;
}

bool CExtraction::extractFile(const QList<QByteArray> &components)
{
    const QByteArray leaf = components.last();
    const QString target = m_destination + QLatin1Char('/') + m_name;
    CFd directory(openDirectories(m_root, components.mid(0, components.size() - 1)));
    if (directory.get() < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create directory with absolute path %1")
                          .arg(target.section(QLatin1Char('/'), 0, -2)));
        ZUV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(target));
        return false;
    }
    QByteArray temporaryName;
    CFd file(createTemporary(directory.get(), leaf, temporaryName));
    if (file.get() < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(target));
        return false;
    }
    qint64 written = 0;
    qint64 read = 0;
    bool whole = streamInto(file.get(), written, read);
    if (::close(file.release()) != 0 && whole) {
        ZUV_LOG_ERROR(QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                          .arg(written)
                          .arg(m_name)
                          .arg(m_info.uncompressed_size));
        whole = false;
    }
    // Only a whole, checked entry replaces what was there: a file or a link
    // itself, never what a link points to.
    if (whole &&
        ::renameat(directory.get(), temporaryName.constData(), directory.get(), leaf.constData()) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(target));
        whole = false;
    }
    if (!whole)
        ::unlinkat(directory.get(), temporaryName.constData(), 0);
    return whole;
}

bool CExtraction::streamInto(int fd, qint64 &written, qint64 &read)
{
    const qint64 expected = static_cast<qint64>(m_info.uncompressed_size);
    for (;;) {
        const int n = unzReadCurrentFile(m_zip, m_chunk.get(), static_cast<unsigned>(kChunkSize));
        if (n == 0)
            break;
        if (n < 0 || read + n > expected) {
            read += n > 0 ? n : 0;
            break;
        }
        read += n;
        if (static_cast<quint64>(n) > m_limit - m_total) {
            ZUV_LOG_ERROR(QStringLiteral("The archive writes more than the %1 bytes it declares into %2")
                              .arg(m_limit)
                              .arg(m_destination));
            return false;
        }
        m_total += static_cast<quint64>(n);
        if (!writeAll(fd, m_chunk.get(), static_cast<size_t>(n))) {
            ZUV_LOG_ERROR(QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                              .arg(written)
                              .arg(m_name)
                              .arg(expected));
            return false;
        }
        written += n;
    }
    if (read != expected) {
        ZUV_LOG_ERROR(QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                          .arg(read)
                          .arg(m_name)
                          .arg(expected));
        return false;
    }
    // minizip checks the CRC once the entry has been read to its end.
    if (unzCloseCurrentFile(m_zip) != UNZ_OK) {
        ZUV_LOG_ERROR(QStringLiteral("The entry %1 fails its CRC check").arg(m_name));
        return false;
    }
    return true;
}

} // namespace

int CGlobal::extractZipFile(const QString &zipPath, const QString &destination)
{
    CZipHandle zip(zipPath);
    if (!zip.get()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to open the zip file %1").arg(zipPath));
        return 1;
    }
    if (!QDir().mkpath(destination)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create directory with absolute path %1").arg(destination));
        return 1;
    }
    CFd root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(destination));
        return 1;
    }
    // A bomb of many entries, each within the ratio deflate allows, must not
    // fill the disk: the whole is weighed before anything is written.
    quint64 total = 0;
    if (!declaredTotal(zip.get(), total))
        return 1;
    const quint64 writable = writableBytes(root.get());
    if (total > writable) {
        ZUV_LOG_ERROR(QStringLiteral("The archive %1 declares %2 bytes, more than the %3 bytes that may be written to %4")
                          .arg(zipPath)
                          .arg(total)
                          .arg(writable)
                          .arg(destination));
        return 1;
    }
    CExtraction extraction(zip.get(), root.get(), destination, total);
    // An empty archive fails: it has no first entry to open.
    int rc = unzGoToFirstFile(zip.get());
    for (;;) {
        if (rc != UNZ_OK || unzOpenCurrentFile(zip.get()) != UNZ_OK)
            return 1;
        const bool extracted = extraction.extractCurrent();
        unzCloseCurrentFile(zip.get());
        if (!extracted)
            return 1;
        rc = unzGoToNextFile(zip.get());
        if (rc == UNZ_END_OF_LIST_OF_FILE)
            return 0;
    }
}
