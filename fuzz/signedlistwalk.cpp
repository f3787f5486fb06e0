// The signed list held against a staged tree: the list's text comes first, up
// to a NUL; then a tree, a line per entry: "f PATH TEXT" (a file), "d PATH",
// "l PATH TARGET" (a link), "p PATH" (a FIFO), laid out in a fresh directory.
// Whenever the walk passes the tree, every entry below the walked paths is a
// directory or a regular file whose SHA-512 a line of the list gives for its
// path: no link, FIFO or unnamed file was let through.
#include "securityutilitylinux.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kWalked{QStringLiteral("x64/rest"), QStringLiteral("x64/kvardriver"), QStringLiteral("ketla_en.qm")};
constexpr int kMaxEntries = 24;

// Names of a few plain characters, no ".." or empty component, not absolute.
bool plainPath(const std::string &path)
{
    if (path.empty() || path.size() > 64 || path.front() == '/' || path.back() == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
                return false;
        start = end + 1;
    }
    return true;
}

void makeParents(const std::string &root, const std::string &path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir((root + "/" + path.substr(0, slash)).c_str(), 0700);
}

void layOut(const std::string &root, const std::string &tree)
{
    int entries = 0;
    size_t start = 0;
    while (start < tree.size() && entries < kMaxEntries) {
        const size_t end = std::min(tree.find('\n', start), tree.size());
        const std::string line = tree.substr(start, end - start);
        start = end + 1;
        if (line.size() < 3 || line[1] != ' ')
            continue;
        const size_t blank = line.find(' ', 2);
        const std::string path = line.substr(2, blank == std::string::npos ? std::string::npos : blank - 2);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (!plainPath(path))
            continue;
        ++entries;
        makeParents(root, path);
        const std::string full = root + "/" + path;
        switch (line[0]) {
        case 'f': {
            const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                (void)!::write(fd, rest.data(), rest.size());
                ::close(fd);
            }
            break;
        }
        case 'd':
            ::mkdir(full.c_str(), 0700);
            break;
        case 'l':
            ::symlink(rest.c_str(), full.c_str());
            break;
        case 'p':
            ::mkfifo(full.c_str(), 0600);
            break;
        default:
            break;
        }
    }
}

QString sha512Of(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha512).toHex());
}

// The harness's own look at what the walk passed.
void checkPassed(const std::string &root, const std::string &relative, const QString &list)
{
    const std::string full = root + "/" + relative;
    struct stat status {};
    if (::lstat(full.c_str(), &status) != 0)
        return;
    if (S_ISREG(status.st_mode)) {
        const QString expected =
            CSecurityUtilityLinux::findHashForFile(list, QString::fromStdString(relative));
        if (expected.isEmpty() || expected.compare(sha512Of(full), Qt::CaseInsensitive) != 0)
            std::abort();
        return;
    }
    if (!S_ISDIR(status.st_mode))
        std::abort();
    DIR *directory = ::opendir(full.c_str());
    if (!directory)
        std::abort();
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            checkPassed(root, relative + "/" + name, list);
    }
    ::closedir(directory);
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(bytes, '\0', size);
    const size_t listLength = nul ? static_cast<const char *>(nul) - bytes : size;
    const QString list = QString::fromUtf8(bytes, static_cast<int>(listLength));
    const std::string tree = nul ? std::string(bytes + listLength + 1, size - listLength - 1) : std::string();

    char scratch[] = "/tmp/signedlistwalk.XXXXXX";
    if (!::mkdtemp(scratch))
        return 0;
    const std::string root = scratch;
    layOut(root, tree);
    if (CSecurityUtilityLinux::stagedFilesMatchSignedList(list, QString::fromStdString(root), kWalked)) {
        for (const QString &path : kWalked)
            checkPassed(root, path.toStdString(), list);
    }
    ::nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
