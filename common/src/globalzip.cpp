// Zip extraction of CGlobal, over minizip.
#include "global.h"
#include "archivebudget.h"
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

// Walks (and, with created, creates) the directories below root one component
// at a time, refusing a component that is a symbolic link or not a directory;
// each directory made is added to *created by its path below root. Returns
// the last directory's descriptor, or -1.
int openDirectories(int root, const QList<QByteArray> &components, QList<QByteArray> *created = nullptr)
{
    CFd current(::dup(root));
    QByteArray path;
    for (const QByteArray &component : components) {
        if (current.get() < 0)
            return -1;
        path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + component;
        if (created) {
            if (::mkdirat(current.get(), component.constData(), 0755) == 0)
                created->append(path);
            else if (errno != EEXIST)
                return -1;
        }
        current.reset(::openat(current.get(), component.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current.release();
}

// Removes one path below root (a file, or with flags AT_REMOVEDIR an empty
// directory), reaching it without following a link.
void removeBelow(int root, const QByteArray &path, int flags)
{
    QList<QByteArray> components = path.split('/');
    const QByteArray leaf = components.takeLast();
    CFd directory(openDirectories(root, components));
    if (directory.get() >= 0)
        ::unlinkat(directory.get(), leaf.constData(), flags);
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
// the cap, and the number of its entries; false when the directory cannot be read.
bool declaredTotal(unzFile zip, quint64 &total, quint64 &entries)
{
    total = 0;
    entries = 0;
    for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info {};
        if (rc != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        ++entries;
        if (info.uncompressed_size > kMaxArchiveTotal - total)
            total = kMaxArchiveTotal + 1;
        else
            total += info.uncompressed_size;
    }
    return true;
}

// What may be written below the destination: its free space and inodes less
// the share that must stay free, within the cap. A file system that counts
// no inodes sets none aside.
void writableRoom(int root, quint64 &bytes, quint64 &inodes)
{
    bytes = 0;
    inodes = 0;
    struct statvfs fs {};
    if (::fstatvfs(root, &fs) != 0)
        return;
    const quint64 kept = quint64(fs.f_blocks) * CArchiveBudget::kFreePercent / 100;
    const quint64 available = fs.f_bavail > kept ? quint64(fs.f_bavail) - kept : 0;
    bytes = qMin(available * fs.f_frsize, kMaxArchiveTotal);
    if (fs.f_files == 0) {
        inodes = CArchiveBudget::kMaxEntries + 1;
        return;
    }
    const quint64 keptInodes = quint64(fs.f_files) * CArchiveBudget::kFreePercent / 100;
    inodes = fs.f_favail > keptInodes ? quint64(fs.f_favail) - keptInodes : 0;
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
    // What this extraction made, taken away again: its files, then its
    // directories, deepest first.
    void removeWritten();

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
    QList<QByteArray> m_files;
    QList<QByteArray> m_directories;
};

void CExtraction::removeWritten()
{
    for (int i = m_files.size() - 1; i >= 0; --i)
        removeBelow(m_root, m_files.at(i), 0);
    for (int i = m_directories.size() - 1; i >= 0; --i)
        removeBelow(m_root, m_directories.at(i), AT_REMOVEDIR);
    m_files.clear();
    m_directories.clear();
}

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
    CFd directory(openDirectories(m_root, components, &m_directories));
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
    CFd directory(openDirectories(m_root, components.mid(0, components.size() - 1), &m_directories));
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
    else
        m_files.append(components.join('/'));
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

int CGlobal::extractZipFile(const QString &zipPath, const QString &destination, CArchiveBudget *budget)
{
    CArchiveBudget own = CArchiveBudget::forComponent();
    if (!budget)
        budget = &own;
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
    // fill the disk nor its inodes: the whole is weighed before anything is
    // written, against the budget and against the room the target can spare.
    quint64 total = 0;
    quint64 entries = 0;
    if (!declaredTotal(zip.get(), total, entries))
        return 1;
    if (entries > budget->entries() || total > budget->bytes()) {
        ZUV_LOG_ERROR(QStringLiteral("The archive %1 declares %2 entries of %3 bytes, more than the %4 entries of %5 "
                                     "bytes its component may still unpack")
                          .arg(zipPath)
                          .arg(entries)
                          .arg(total)
                          .arg(budget->entries())
                          .arg(budget->bytes()));
        return 1;
    }
    quint64 writable = 0;
    quint64 inodes = 0;
    writableRoom(root.get(), writable, inodes);
    if (total > writable || entries > inodes) {
        ZUV_LOG_ERROR(QStringLiteral("The archive %1 declares %2 bytes, more than the %3 bytes that may be written to %4, "
                                     "or %5 entries for %6 free inodes")
                          .arg(zipPath)
                          .arg(total)
                          .arg(writable)
                          .arg(destination)
                          .arg(entries)
                          .arg(inodes));
        return 1;
    }
    CExtraction extraction(zip.get(), root.get(), destination, total);
    // An empty archive fails: it has no first entry to open.
    int rc = unzGoToFirstFile(zip.get());
    for (;;) {
        bool extracted = rc == UNZ_OK && unzOpenCurrentFile(zip.get()) == UNZ_OK;
        if (extracted) {
            extracted = extraction.extractCurrent();
            unzCloseCurrentFile(zip.get());
        }
        if (!extracted) {
            extraction.removeWritten();
            return 1;
        }
        rc = unzGoToNextFile(zip.get());
        if (rc == UNZ_END_OF_LIST_OF_FILE) {
            budget->take(total, entries);
            return 0;
        }
    }
}
