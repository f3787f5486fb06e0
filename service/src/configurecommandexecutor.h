#pragma once
// CConfigureCommandExecutor: CONFIGURE applies the BIOS and local-storage
// configuration tasks Tarvel puts into the processor's store. A staging run
// brings the floppy image's signatures and keys into the signature directory;
// a configuring run reads each Pending task's program from the BLOB store,
// joins its pieces, checks its detached signature and runs it with python,
// then writes the task's state and message back.
//
// Names taken from a task's ProgramName reach the BLOB command line and the
// file system, so its namespace and file name must be plain names. A task's
// pieces are read from the namespace that was listed, into a work directory
// emptied first, so an earlier run's file never stands in for a piece. Each
// signature check uses a keyring of its own holding only the staged keys.
#include "commandexecutor.h"
#include "hintent.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CVSQAdapter;
class CVSQInterface;
class CZUVMetadataInterface;

class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kRunLimitMs = 75 * 60 * 1000;
    static constexpr int kForeignFloppyWaitMs = 15000;
    static constexpr int kMountRetryWaitMs = 60000;
    static constexpr int kMountAttempts = 3;
    static const char *const kSignatureDirectory;

    // None of the pointers is owned. The metadata interface is not used.
    CConfigureCommandExecutor(bool serviceMode, bool silent, QList<QSharedPointer<CHIntent> > parameters,
                              CZUVMetadataInterface *metadata, CVSQInterface *storeInterface,
                              CVSQAdapter *adapter, bool veltraxFlag, bool serverSettings);
    ~CConfigureCommandExecutor() override;

    // 0 success, 1 failure.
    int execute() override;
    // Also sets the three request flags from the parameters.
    bool isCommandAllowed() override;

    int processTask(int index);
    int runConfigureTask(HSharedPtr properties, int index);
    // state 0 "Activated", 1 "Running", any other "Failed".
    void updateTaskResult(int index, const QString &messageId, int state);
    static QString getMessageIdForExitCode(int exitCode, const QString &type);

    // ---- Staging and task files ----
    int stageSignatureFiles();
    QString getFloppyUri();
    int mountFloppy();
    QString mountFloppyAndLocate();
    int dismountFloppy();
    bool copyFloppyContents(const QString &floppyPath);
    // Reads key of nameSpace into directory + key; empty when the read failed.
    QString readBlobToFile(const QString &key, const QString &nameSpace, const QString &directory);
    // true means failure.
    bool aggregateChunks(const QString &type, const QString &directory, const QStringList &files);
    // 0 when directory + name carries a valid signature by a staged key.
    int verifySignature(const QString &directory, const QString &name);
    static QString getStagingRoot();
    static QString workDirectory();

    // The pieces of type in a BLOB listing, in joining order: each line that
    // is the piece name followed only by digits, once, the bare name first,
    // then by number.
    static QStringList piecesInListing(const QString &listing, const QString &type);
    // Letters, digits, ".", "_" and "-" only, and neither "." nor "..".
    static bool isPlainName(const QString &name);

    // Seams for tests: the program's run limit (<= 0: the real one).
    static void setRunLimitMs(int milliseconds);

    bool biosRequested() const { return m_bios; }
    bool localStorageRequested() const { return m_localstorage; }
    bool stageRequested() const { return m_stage; }
    bool serverSettingsRequested() const { return m_serversettings; }

private:
    QString taskNamespace() const;
    // Records the failure, prints key before or after the write as asked.
    int failTask(int index, const QString &key, bool printBefore, bool printAfter);

    CVSQInterface *m_vsqinterface;
    CVSQAdapter *m_vsqadapter;
    bool m_veltraxflag;
    bool m_serversettings;
    bool m_bios;
    bool m_localstorage;
    bool m_stage;
    QList<QSharedPointer<CHIntent> > m_parameterlist;
    HIntentList m_tasksettings;
};
