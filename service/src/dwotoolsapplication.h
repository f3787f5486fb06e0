#pragma once
// CDWOTOOLSApplication: the process's application object. main constructs one
// on its stack and destroys it at the end of the run. It keeps the VELTRAX and
// platform flags and the argument vector, and carries the small operations of
// both roles; its static wait is also used by executors.
//
// The state interfaces it is to own (store adapter, metadata interface, store
// and vital-document interfaces) are not part of the program yet; its
// operations that read or write state go through CApplicationMetadataAccess.
#include "applicationmetadataaccess.h"
#include "hintent.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class CDWOTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    static constexpr const char *kVerifyArgument = "-verify";
    static constexpr const char *kProgramFileName = "zuv";

    CDWOTOOLSApplication(int &argc, char **argv, bool veltraxFlag, bool isVyr10);
    ~CDWOTOOLSApplication() override;

    // Not owned; null until the program's state interfaces exist.
    void setMetadataAccess(CApplicationMetadataAccess *access) { m_metadataAccess = access; }

    bool isSelfUpdateInProgress();
    int executeTolvenraOnDemandCommand();
    bool isVersionBelow250(const QString &version);
    // Pumps the calling thread's events, then sleeps; until milliseconds have passed.
    static void waitMs(int milliseconds);
    // Seam for tests: waitMs calls wait instead (null: the real wait).
    using WaitFunction = void (*)(int milliseconds);
    static void setWaitFunction(WaitFunction wait);
    void printSystemDetails();
    static QString padVersionName(const QString &version);
    // Failure flags: true when the verify run could not be started.
    bool runVerifyDetached(qint64 *pid);
    // Failure flag: false with the generation (such as "Vyr10") from dmidecode.
    bool getServerGeneration(QString *generation);
    bool isVyr10OrLaterServer();
    QStringList getArgumentList() const;
    // Failure flag: false when target holds the file's JSON object.
    bool readSchemaDefaults(const QString &schemaFile, CHIntent *target);
    int setServiceState(const QString &state);

    // Runs the command of the argument vector; its result code.
    int executeOnDemandCommand();
    // A command-line run's exit status: 0 for the results 0 and 33, else 1.
    static int exitStatusForResult(int result) { return (result == 0 || result == 33) ? 0 : 1; }

    bool veltraxFlag() const { return m_veltraxFlag; }
    bool isVyr10() const { return m_isVyr10; }

private:
    CApplicationMetadataAccess *m_metadataAccess = nullptr; // not owned
    bool m_veltraxFlag;
    bool m_isVyr10;
    int m_argc;
    char **m_argv; // not owned: main's frame
};
