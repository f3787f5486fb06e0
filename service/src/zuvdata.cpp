/*
 * Fills a new document with its starting values, among them a disabled service state, a polling
 * interval of 5 and a staging directory under the system's temporary path. A prototype is
 * registered under the class name while the program's statics are initialised.
 */
#include "zuvdata.h"

#include "constants.h"
#include "global.h"

#include <QDir>

namespace {

// The temporary path is asked for at construction, not kept as a literal.
QString defaultStagingDirectory()
{
    QString temporary;
    CGlobal::getSystemTempPath(&temporary);
    return QDir(temporary).filePath(STAGING_DIRECTORY_NAME);
}

// Must stay above s_registered: statics of one file are initialised in order, so the registration
// call below gets a pointer that is already constructed.
HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CZUVData>(s_prototype, QStringLiteral("CZUVData"));

} // namespace

CZUVData::CZUVData()
{
    setClassName(QStringLiteral("CZUVData"));
    setString(QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
    setString(QStringLiteral("ServiceVersion"), QStringLiteral("2.7.2."));
    setString(QStringLiteral("Mode"), QStringLiteral("ondemand"));
    setInt(QStringLiteral("PollingIntervalInMinutes"), 5);
    setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    setString(QStringLiteral("StagingDirectory"), defaultStagingDirectory());
    setBool(QStringLiteral("IsSelfUpdate"), false);
    setInt(QStringLiteral("DWODRAVPID"), 0);
    setString(QStringLiteral("LastBootUptime"), QStringLiteral("None"));
    setString(QStringLiteral("LastOperationTime"), QStringLiteral("None"));
    setString(QStringLiteral("Verify"), QStringLiteral("autoVerify"));
    setString(QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
    setString(QStringLiteral("ZUVCompName"), QString());
    setString(QStringLiteral("etag"), QString());
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

CZUVData::~CZUVData() = default;

CHIntent *CZUVData::clone() const { return new CZUVData(*this); }

// Starts again from the constructor's defaults, while clone carries over the current values.
CHIntent *CZUVData::newInstance() const { return new CZUVData(); }
