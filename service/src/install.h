#pragma once
// CInstall: installs one component package on the host directly. A package
// arrives as a zip holding its installable bundle at most three zip levels
// deep: a firmware bundle ("*VMw.zip"), a software depot zip, or an executable
// component (".vmexe", ".vmexe64"). validateBundle unpacks it level by level
// until the hypervisor confirms a bundle. The component update log is the file
// the components' own installers append to; the component result log keeps
// one component's install log text in the log directory.
//
// deploy installs a package: its bundle is found, the route chosen by the
// bundle's name (a firmware bundle applied with esxcli and its payload's
// installer run, an executable component run, a software bundle applied), a
// second attempt made where the outcome asks for one, and the package and
// everything unpacked from it removed on every path. Every child runs through
// the argument-list runner without a time-out: each parameter word is one
// argument, never shell text.

#include "esxclioutputparser.h"

#include <QString>
#include <QStringList>

class CInstall
{
public:
    static constexpr int kMaxNestingLevels = 3;

    static constexpr int kFailed = 95;

    CInstall();

    // Installs the package fileName found in location with the component's
    // execution parameters. Returns 95 when no bundle was found or the last
    // attempt failed before an outcome; otherwise the route's result (0, or the
    // esxcli or installer outcome that is not a success). installLog and
    // messageId get the install log text and the update-result identifier;
    // both keep the caller's values when no bundle was found.
    int deploy(const QString &location, const QString &fileName, const QStringList &parameters,
               QString &installLog, QString &messageId);
    // 0, 1 and 2 stay as they are; every other code gives -1.
    static void mapResultToReturnCode(int resultCode, int &returnCode);

    // name: the package file name, location: the folder that holds it. True when
    // a bundle was found; both then name the bundle's file and the folder it
    // was unpacked to. On false both are left as they were. Unpacked folders
    // stay on disk.
    bool validateBundle(QString &name, QString &location);

    // 0 when the component update log is ready with a new header.
    static int openComponentLog(const QString &bundleName);
    // This install's section of the component update log, header in front,
    // without control characters other than backspace, tab, line feed,
    // vertical tab and carriage return.
    static QString readComponentUpdateLog();
    // That section of the log's bytes, as readComponentUpdateLog gives it.
    static QString componentLogSectionIn(const QByteArray &bytes);
    // 0 when text was written to the component's result log.
    static int writeComponentLog(const QString &componentFile, const QString &text);
    // The package fileName in location and its unpack folder removed, and on
    // the firmware route the payload directory too; false when any removal
    // failed or the package was not there.
    static bool cleanUp(const QString &location, const QString &fileName, bool firmwareRoute);

private:
    enum class Route { None, Firmware, Executable, Software };

    static Route routeOf(const QString &bundleName);
    int attempt(Route route, const QString &folder, const QString &bundleName, const QStringList &parameters,
                int &resultCode, QString &messageId, QString &consoleText);
    bool needsSecondAttempt(int resultCode) const;
    int deployVmwComponent(const QString &location, const QString &bundleName, QStringList parameters,
                           int &resultCode, QString &messageId);
    int deploySoftwareComponent(const QString &location, const QString &bundleName,
                                const QStringList &parameters, int &resultCode, QString &messageId,
                                QString &consoleText);
    int deployExecutableComponent(const QString &location, const QString &bundleName,
                                  QStringList parameters, int &resultCode, QString &messageId);
    void uninstallComponent(const QString &name, const QString &consoleFile, int esxiRelease);
    // The apply's console file read and parsed: 0 with the outcome copied out, 95 otherwise.
    int readApplyOutcome(const QString &consoleFile, int &resultCode, QString &messageId,
                         QString *consoleText);
    int runPayloadInstaller(const QString &bundleName, const QStringList &parameters,
                            const QString &consoleFile, int &resultCode, QString &messageId);
    // An installer's exit status as the outcome.
    int installerOutcome(const QString &program, int status, int &resultCode, QString &messageId);

    CEsxcliOutputParser m_esxcliParser;
};
