// What the agent reads from file trees it is handed: the entries of the
// staging directory (the component file chosen for a deployment, the one
// executable, the update manager's build files and its layout, the database
// journals removed, the pruning to the applicable packages), the unpack
// levels of a component package up to the bundle the hypervisor's tool
// (sim/bin/esxcli) confirms, the baseline's catalogue database, and the key
// files of an import of keys with its archives unpacked by tar. The
// tree is built from the input in a directory of the target's own, beside a
// directory that stands for the rest of the host. Whatever the tree holds,
// what is chosen is an entry of the directory it was chosen in, the
// unpacking and the selection never name a path outside the staging
// directory, the removals take exactly what they are for and nothing behind
// a link, and nothing outside the staging directory changes.
//
// Input: one byte choosing the tree; then for the staging directory lines,
// "NAME" a file, "NAME/" a directory, "NAME@" a link to the outside
// directory, "keep:NAME" a component the pruning keeps; for the package the
// bytes of its zip; for the catalogue the bytes of its SQLite file; for the
// keys the entries' lines, a NUL and the bytes of a key archive.
#include "baselinecatalogue.h"
#include "dwodravadapter.h"
#include "global.h"
#include "hintent.h"
#include "install.h"
#include "securityutilitylinux.h"
#include "stagecommandexecutor.h"
#include "stagingdirectory.h"

#include "support/pickroad.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZUV_SOURCE_DIR
#error "the fake tools of sim/bin are found through ZUV_SOURCE_DIR"
#endif

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// ---- The target's own directory ----

struct Place
{
    QByteArray root, staging, outside;
    QString stagingPath() const { return QFile::decodeName(staging); }
};

Place made;

// Removed as bytes at exit, before Qt's own objects go: names in no UTF-8
// are part of the trees.
void removePlace()
{
    std::error_code ignored;
    std::filesystem::remove_all(made.root.constData(), ignored);
}

const Place &place()
{
    if (made.root.isEmpty()) {
        char directory[] = "/tmp/zuvfuzz.XXXXXX";
        check(::mkdtemp(directory) != nullptr);
        made.root = directory;
        std::atexit(removePlace);
        made.staging = made.root + "/staging";
        made.outside = made.root + "/outside";
        const QString root = QFile::decodeName(made.root);
        g_logDirectory.setPath(root + QStringLiteral("/logs"));
        check(QDir().mkpath(g_logDirectory.path()) && QDir().mkpath(root + QStringLiteral("/scenario")));
        ::setenv("ZUV_SCENARIO_DIR", (made.root + "/scenario").constData(), 1);
        const QByteArray path = QByteArray(ZUV_SOURCE_DIR) + "/sim/bin:" + qgetenv("PATH");
        ::setenv("PATH", path.constData(), 1);
        check(::mkdir((made.root + "/work").constData(), 0700) == 0);
    }
    return made;
}

// Every path below directory (links not entered), with a mark of its kind.
void walk(const QByteArray &directory, const QByteArray &prefix, QSet<QByteArray> &paths)
{
    DIR *dir = ::opendir(directory.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = directory + '/' + name;
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0)
            continue;
        const char kind = S_ISDIR(info.st_mode) ? 'd' : S_ISLNK(info.st_mode) ? 'l' : 'f';
        paths.insert(prefix + name + ' ' + kind);
        if (kind == 'd')
            walk(path, prefix + name + '/', paths);
    }
    ::closedir(dir);
}

QSet<QByteArray> treeOf(const QByteArray &directory)
{
    QSet<QByteArray> paths;
    walk(directory, QByteArray(), paths);
    return paths;
}

// A fresh staging directory with the agent's marker, and the outside
// directory with a journal and a package of its own.
void freshPlace(const Place &at)
{
    // As bytes: names in no UTF-8 go too.
    std::error_code ignored;
    std::filesystem::remove_all(at.staging.constData(), ignored);
    std::filesystem::remove_all(at.outside.constData(), ignored);
    check(::mkdir(at.staging.constData(), 0700) == 0 && ::mkdir(at.outside.constData(), 0700) == 0);
    for (const char *name : {"/o.pdb-wal", "/o.rpm", "/o.vmexe"}) {
        const int fd = ::open((at.outside + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        check(fd >= 0);
        ::close(fd);
    }
    check(CStagingDirectory(at.stagingPath()).open(false));
    // The fake tools keep a record of every call.
    const QString scenario = QFile::decodeName(at.root) + QStringLiteral("/scenario");
    QDir(scenario).removeRecursively();
    check(QDir().mkpath(scenario));
}

// ---- The staging directory's entries ----

bool plainPath(const QByteArray &path)
{
    if (path.isEmpty() || path.size() > 120 || path.contains('\0'))
        return false;
    const QList<QByteArray> parts = path.split('/');
    if (parts.size() > 3)
        return false;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// Makes the entries; gives the components the pruning keeps.
HIntentList buildEntries(const Place &at, const QByteArray &text)
{
    HIntentList components;
    int made = 0;
    for (QByteArray line : text.split('\n')) {
        if (made >= 40)
            break;
        if (line.startsWith("keep:")) {
            HSharedPtr component(new CHIntent());
            component->setString(QStringLiteral("filename"), QString::fromUtf8(line.mid(5)));
            components << component;
            continue;
        }
        const char kind = line.endsWith('/') ? 'd' : line.endsWith('@') ? 'l' : 'f';
        if (kind != 'f')
            line.chop(1);
        if (!plainPath(line))
            continue;
        const QByteArray path = at.staging + '/' + line;
        ++made;
        if (kind == 'd') {
            ::mkdir(path.constData(), 0700);
        } else if (kind == 'l') {
            ::symlink(at.outside.constData(), path.constData());
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd >= 0)
                ::close(fd);
        }
    }
    return components;
}

bool isJournal(const QByteArray &path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    return ::fnmatch("*.pdb-wal", name.constData(), FNM_CASEFOLD) == 0 ||
           ::fnmatch("*.pdb-shm", name.constData(), FNM_CASEFOLD) == 0;
}

bool isPruneCandidate(const QByteArray &name)
{
    for (const char *pattern : {"*.rpm", "*.vnpak", "*.compsig", "*_conf"}) {
        if (::fnmatch(pattern, name.constData(), FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

// A chosen name is one regular file of the directory.
void checkChosen(const Place &at, const QString &name)
{
    check(!name.isEmpty() && !name.contains(QLatin1Char('/')));
    // Joined by hand: QDir::filePath takes a name that starts with ":" for a resource.
    const QFileInfo info(at.stagingPath() + QLatin1Char('/') + name);
    check(info.isFile() && info.absolutePath() == QFileInfo(at.stagingPath()).absoluteFilePath());
}

void stagingEntries(const QByteArray &text)
{
    const Place &at = place();
    freshPlace(at);
    const HIntentList components = buildEntries(at, text);
    const QSet<QByteArray> outside = treeOf(at.outside);
    const QString staging = at.stagingPath();

    for (int mode : {0, 1}) {
        QString name;
        if (!CGlobal::discoverComponentFiles(staging, name, mode))
            checkChosen(at, name);
    }
    QString executable;
    if (!CGlobal::findVmexeFile(staging, executable)) {
        checkChosen(at, executable);
        check(executable.endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive));
    }
    QStringList versions;
    const int layout = CGlobal::readDRAVVersion(staging, versions);
    check(layout == CGlobal::kDravNewLayout || layout == CGlobal::kDravOldLayout);
    check(CDWODRAVAdapter::isNewDRAVLayout(staging) == (layout == CGlobal::kDravNewLayout));
    const QStringList names = QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString listed = names.join(QLatin1Char('\n'));
    for (const QString &version : versions)
        check(listed.contains(QStringLiteral("drav") + version));
    static CSecurityUtilityLinux security;
    for (const QString &version : security.extractDRAVVersions(names))
        check(listed.contains(version));

    // The journals go, every one not behind a link; nothing else does.
    const QSet<QByteArray> before = treeOf(at.staging);
    check(CDWODRAVAdapter::removeDatabaseJournalFiles(staging));
    QSet<QByteArray> expected;
    for (const QByteArray &entry : before) {
        if (!(entry.endsWith(" f") && isJournal(entry.chopped(2))))
            expected.insert(entry);
    }
    check(treeOf(at.staging) == expected);

    // The pruning takes only candidates at the top that no component keeps.
    CStageCommandExecutor::pruneStagingDirectory(staging, components);
    QList<QByteArray> keep;
    for (const HSharedPtr &component : components) {
        QString name = component->getString(QStringLiteral("filename"));
        name.chop(name.endsWith(QLatin1String(".vnpak"), Qt::CaseInsensitive) ? 6 : 4);
        keep << QFile::encodeName(name + QLatin1Char('*'));
    }
    const QSet<QByteArray> after = treeOf(at.staging);
    for (const QByteArray &entry : expected) {
        const QByteArray path = entry.chopped(2);
        const QByteArray top = path.left(path.indexOf('/') < 0 ? path.size() : path.indexOf('/'));
        bool kept = !isPruneCandidate(top);
        for (const QByteArray &pattern : keep)
            kept = kept || ::fnmatch(pattern.constData(), top.constData(), FNM_CASEFOLD) == 0;
        if (kept)
            check(after.contains(entry));
    }
    check(after.contains(QByteArray(CStagingDirectory::kMarkerName) + " f"));
    check(treeOf(at.outside) == outside);
}

// ---- The unpack levels of a package ----

void packageLevels(const QByteArray &zip)
{
    const Place &at = place();
    freshPlace(at);
    {
        QFile file(QFile::decodeName(at.staging + "/pkg.zip"));
        check(file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size());
    }
    const QSet<QByteArray> outside = treeOf(at.outside);
    const QSet<QByteArray> besides = treeOf(at.root);
    QString name = QStringLiteral("pkg.zip");
    QString location = at.stagingPath();
    CInstall install;
    // A relative path would land in the working directory.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(here >= 0 && ::chdir((at.root + "/work").constData()) == 0);
    const bool found = install.validateBundle(name, location);
    check(::fchdir(here) == 0 && ::close(here) == 0);
    if (found) {
        check(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
              name != QLatin1String("."));
        const QString inside = QFileInfo(at.stagingPath()).canonicalFilePath() + QLatin1Char('/');
        const QFileInfo chosen(location + QLatin1Char('/') + name);
        check(QFileInfo(location).canonicalFilePath().startsWith(inside));
        check(chosen.exists() && chosen.canonicalFilePath().startsWith(inside));
    } else {
        check(name == QLatin1String("pkg.zip") && location == at.stagingPath());
    }
    check(treeOf(at.outside) == outside);
    // Below the target's own directory only the staging directory, the logs
    // and the fake's scenario change.
    for (const QByteArray &entry : treeOf(at.root)) {
        if (!besides.contains(entry))
            check(entry.startsWith("staging/") || entry.startsWith("logs/") || entry.startsWith("scenario/"));
        check(!entry.startsWith("work/"));
    }
    CInstall::cleanUp(at.stagingPath(), QStringLiteral("pkg.zip"), false);
}

// ---- The key files and archives of an import of keys ----

// The entries' lines, a NUL, then the bytes of a key archive beside them.
void keyFiles(const QByteArray &bytes)
{
    const Place &at = place();
    freshPlace(at);
    const int nul = bytes.indexOf('\0');
    buildEntries(at, nul < 0 ? bytes : bytes.left(nul));
    if (nul >= 0) {
        QFile file(QFile::decodeName(at.staging + "/Fyx-GPG-Public-Keys.tar.gz"));
        check(file.open(QIODevice::WriteOnly) && file.write(bytes.mid(nul + 1)) == bytes.size() - nul - 1);
    }
    const QByteArray scratch = at.root + "/scratch";
    std::error_code ignored;
    std::filesystem::remove_all(scratch.constData(), ignored);
    check(::mkdir(scratch.constData(), 0700) == 0);
    const QSet<QByteArray> outside = treeOf(at.outside);
    const QSet<QByteArray> besides = treeOf(at.root);
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(here >= 0 && ::chdir((at.root + "/work").constData()) == 0);
    const QStringList found = CSecurityUtilityLinux::collectKeyFiles(at.stagingPath(), QFile::decodeName(scratch));
    check(::fchdir(here) == 0 && ::close(here) == 0);
    // Each a file named by the directory's or the archive's own listing.
    for (const QString &path : found) {
        const QByteArray bytesOfPath = QFile::encodeName(path);
        const bool inStaging = bytesOfPath.startsWith(at.staging + '/');
        const bool inScratch = bytesOfPath.startsWith(scratch + '/');
        check(inStaging || inScratch);
        const QByteArray name = bytesOfPath.mid((inStaging ? at.staging : scratch).size() + 1);
        check(!name.isEmpty() && !name.contains('/'));
        check(QFileInfo(path).isFile() && path.endsWith(QLatin1String(".pub"), Qt::CaseInsensitive));
    }
    check(treeOf(at.outside) == outside);
    for (const QByteArray &entry : treeOf(at.root)) {
        if (!besides.contains(entry))
            check(entry.startsWith("scratch/") || entry.startsWith("logs/") || entry.startsWith("scenario/"));
    }
}

// ---- The baseline's catalogue ----

void catalogue(const QByteArray &bytes)
{
    const Place &at = place();
    freshPlace(at);
    // Two names in turn: the connection pool keeps connections per path.
    static int turn = 0;
    const QString database =
        QFile::decodeName(at.root) + QStringLiteral("/BaselineDB-%1.pdb").arg(turn++ % 2);
    QFile::remove(database);
    {
        QFile file(database);
        check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    for (const char *name : {"/a.rpm", "/B.VNPAK", "/c.rpm", "/d.zip"}) {
        const int fd = ::open((at.staging + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        check(fd >= 0);
        ::close(fd);
    }
    check(::symlink((at.outside + "/o.rpm").constData(), (at.staging + "/l.rpm").constData()) == 0);
    QStringList result;
    CBaselineCatalogue::readSelfDiscoveryComponents(result, database, at.stagingPath());
    // Only packages of the directory, never a link's.
    for (const QString &name : result)
        check(name == QLatin1String("a.rpm") || name == QLatin1String("B.VNPAK") || name == QLatin1String("c.rpm"));
    QFile::remove(database);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzsupport::runPickedRoad(data, size, {stagingEntries, packageLevels, catalogue, keyFiles});
}
