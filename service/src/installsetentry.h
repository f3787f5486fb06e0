#pragma once
// CInstallSetEntry: one component of the offline high-security deploy's
// install set, as taken from "installset.json": the package's file name, its
// parameters (separated by single blanks, possibly empty) and the seconds to
// wait after it.
#include <QString>

class CInstallSetEntry
{
public:
    QString m_filename;
    QString m_executionparameters;
    int m_waittimeseconds = 0;
};
