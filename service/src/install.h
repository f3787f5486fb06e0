#pragma once
// CInstall: installs one component package on the host directly. A package
// arrives as a zip holding its installable bundle at most three zip levels
// deep: a firmware bundle ("*VMw.zip"), a software depot zip, or an executable
// component (".vmexe", ".vmexe64"). validateBundle unpacks it level by level
// until the hypervisor confirms a bundle. The component update log is the file
// the components' own installers append to; the component result log keeps
// one component's install log text in the log directory.

#include "esxclioutputparser.h"

#include <QString>

class CInstall
{
public:
    static constexpr int kMaxNestingLevels = 3;

    CInstall();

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
    // 0 when text was written to the component's result log.
    static int writeComponentLog(const QString &componentFile, const QString &text);

private:
    CEsxcliOutputParser m_esxcliParser;
};
