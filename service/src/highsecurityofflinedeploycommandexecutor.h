#pragma once
// CHighSecurityOfflineDeployCommandExecutor: DEPLOY with "offlinehighsecurity"
// in the offline environment. The components come on a removable medium (the
// floppy, mounted as a USB device) with an install set that lists them. The
// listed packages are copied from the boot medium into a fixed staging
// directory and walked in install-set order: each is recorded with its
// parameters and followed by its wait. Every path ends with 1.
//
// The install set comes from removable media: it is read up to 1 MiB, and
// whatever it holds never fails the reader (a bad file gives no entry).
#include "commandexecutor.h"
#include "installsetentry.h"

#include <QList>
#include <QString>
#include <QStringList>

class CZUVMetadataInterface;

class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kInstallSetFileName = "installset.json";
    static constexpr const char *kPackageDirectory = "/mnt/boot/packages";
    static constexpr const char *kFallbackPackageDirectory = "/mnt/boot/dwo/swpackages";
    static constexpr const char *kStagingDirectory = "/var/tmp/zuv/stagingdirectory";
    static constexpr int kCopyTimeoutMs = 7200000;
    static constexpr qint64 kInstallSetLimit = 1024 * 1024;
    // The longest single wait handed to the application's wait.
    static constexpr int kWaitPieceMs = 3600000;

    // The metadata interface is not used; offlineMode is the VELTRAX flag.
    CHighSecurityOfflineDeployCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                              bool offlineMode);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    // 1 on every path.
    int execute() override;
    bool isCommandAllowed() override;

    // Records the component and its parameters in the log; applies nothing.
    void deployComponent(const QString &stagingDirectory, const QString &fileName, const QStringList &parameters);

    // Appends one entry per taken item of the file; a file above 1 MiB, one
    // that cannot be read or parsed, gives none.
    static void readInstallSet(const QString &path, QList<CInstallSetEntry> &entries);
    // The same for the file's text.
    static void readInstallSetText(const QString &text, QList<CInstallSetEntry> &entries);
    // seconds × 1000 ms in 64 bits, waited in pieces of at most kWaitPieceMs.
    static void waitSeconds(int seconds);

private:
    // The ERROR line of an install set that gave no entry.
    static void reportUnreadableInstallSet(const QString &path);
    // The walk over the entries after the copy.
    void deployEntries(const QList<CInstallSetEntry> &entries);

    bool m_offlinemode;
};
