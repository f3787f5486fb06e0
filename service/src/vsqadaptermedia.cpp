// CVSQAdapter: virtual media (inserted, insert by URL, eject), the connection
// test of freshly applied credentials, the certificate-login state, the
// component download, and the diagnostics that tell the user why the store
// cannot be reached.
#include "vsqadapter.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "redfishlib.h"

#include <QFileInfo>

#include <atomic>

namespace {

constexpr int kBadRequest = 20;
constexpr int kMediaBusy = 28;
// checkQmxMinimumVersion returns the constant of the same name in vsqadapterfacts.cpp, and the
// diagnostics compare with this copy. The two values have to change together, or the version
// message is no longer chosen.
constexpr int kTooOld = 24;
const QString kBusyText = QStringLiteral("Maximum number of connections are already established");
// Text for the user only. The comparison itself uses kMinimumVersion (2.3f) in
// vsqadapterfacts.cpp, so a new minimum has to be set in both places.
const QString kMinimumVersionText = QStringLiteral("2.30");
// 600000 ms gives the mock script ten minutes.
constexpr int kMockScriptTimeoutMs = 600000;

// Once per process, whichever adapter meets the failure (the application's,
// the vital-document interface's copy, the exit-time one).
std::atomic<bool> g_diagnosticsShown{false};

// The record of the JSON object that starts at the first "{" of a response.
HSharedPtr recordFrom(const QByteArray &response)
{
    // Text may stand before the JSON, so everything ahead of the first brace is skipped: from "abc
    // {"x":1}" the reader gets "{"x":1}". A response without a brace gives a null record.
    const int brace = response.indexOf('{');
    if (brace < 0)
        return HSharedPtr();
    // This overload of fromUtf8 takes a plain pointer and reads up to the first zero byte, so the
    // text runs from the brace to the end of the response unless a zero byte comes earlier.
    const QString text = QString::fromUtf8(response.constData() + brace);
    if (text.isEmpty())
        return HSharedPtr();
    try {
        return CHIntent::fromJSONString(text);
    } catch (const std::exception &) {
        // An answer the record reader refuses is no answer.
        return HSharedPtr();
    }
}

} // namespace

// False stands for "nothing inserted" as well as for a failed lookup or read; only the log tells
// them apart. The path lookup works with an etag of its own, so the caller's etag is passed to the
// device read alone.
bool CVSQAdapter::isVirtualMediaInserted(const QString &mediaType, QString *etag)
{
    QString path;
    const int found = findVirtualMediaPath(&path, mediaType);
    ZUV_LOG_INFO(QStringLiteral("Virtual Media path:%1").arg(path));
    if (found != 0) {
        ZUV_LOG_INFO(QStringLiteral("Unable to get Virtual Media path"));
        return false;
    }
    HSharedPtr device;
    const int result = rawGet(path, &device, etag, false);
    if (result != 0 || !device) {
        ZUV_LOG_INFO(QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(path));
        return false;
    }
    const bool inserted = device->getBool(PROP_INSERTED);
    ZUV_LOG_INFO(QStringLiteral("Qmx Virtual media is mounted :%1")
                     .arg(inserted ? QStringLiteral("YES") : QStringLiteral("NO")));
    return inserted;
}

// An empty result covers every case without a usable image: no device for the type, a failed read,
// nothing inserted, or an "Image" member that does not read as text.
QString CVSQAdapter::insertedVirtualMediaImage(const QString &mediaType)
{
    QString path;
    if (findVirtualMediaPath(&path, mediaType) != 0)
        return QString();
    HSharedPtr device;
    QString etag;
    if (rawGet(path, &device, &etag, false) != 0 || !device || !device->getBool(PROP_INSERTED))
        return QString();
    bool isText = false;
    const QString image = device->getString(QStringLiteral("Image"), &isText);
    return isText ? image : QString();
}

int CVSQAdapter::insertVirtualMediaImage(const QString &imageUrl, const QString &mediaType, QString *etag)
{
    // The record writer sends the text "null" as JSON null, which ejects.
    if (imageUrl.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing to insert the image %1: it is no image URL").arg(imageUrl));
        return 1;
    }
    QString path;
    const int found = findVirtualMediaPath(&path, mediaType);
    ZUV_LOG_INFO(QStringLiteral("Virtual Media path:%1").arg(path));
    // The lookup's own code (for example 1 for no device, or the code of a failed read) is reduced
    // to 1 here.
    if (found != 0) {
        ZUV_LOG_INFO(QStringLiteral("Not able to retreive the virtual media path"));
        return 1;
    }
    // For a DVD the body becomes {"Image": url, "Oem": {vendor section: {"BootOnNextServerReset":
    // false}}}, built from the inside out. Other media types send "Image" alone.
    CHIntent body;
    body.setString(QStringLiteral("Image"), imageUrl);
    if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        // The image must not become the boot device at the next server reset.
        CHIntent vendor;
        vendor.setBool(QStringLiteral("BootOnNextServerReset"), false);
        CHIntent oem;
        oem.setHIntent(m_vendorsection, &vendor, false);
        body.setHIntent(QStringLiteral("Oem"), &oem, false);
    }
    QByteArray response;
    const int result = performOperation(REST_OP_PATCH, path, &response, etag, body);
    // The code alone does not tell a busy device from other refusals, so the response text
    // decides: 20 with the busy text becomes 28, and 20 with any other text stays 20.
    if (result == kBadRequest && QString::fromUtf8(response).contains(kBusyText, Qt::CaseInsensitive))
        return kMediaBusy;
    return result;
}

// Ejecting is a PATCH on the same device path that the insert uses, with "Image" set to JSON null.
// Whether a medium is inserted is not checked first; a caller that needs to know asks
// isVirtualMediaInserted.
int CVSQAdapter::ejectVirtualMedia(const QString &mediaType)
{
    QString path;
    const int found = findVirtualMediaPath(&path, mediaType);
    ZUV_LOG_INFO(QStringLiteral("Virtual Media path:%1").arg(path));
    if (found != 0) {
        ZUV_LOG_INFO(QStringLiteral("Not able to retreive the virtual media path"));
        return 1;
    }
    const HSharedPtr body = CHIntent::fromJSONString(QStringLiteral("{\"Image\": null}"));
    if (!body) {
        ZUV_LOG_INFO(QStringLiteral("json hintent is null"));
        return 1;
    }
    QByteArray response;
    QString etag;
    const int result = performOperation(REST_OP_PATCH, path, &response, &etag, *body);
    ZUV_LOG_INFO(QStringLiteral("ret:%1").arg(result));
    return result;
}

bool CVSQAdapter::testQmxConnection(QString *etag)
{
    // The managers collection is also where the virtual-media lookup starts, but here it is read
    // on each call with no cached path in between, so the answer reflects the present credentials.
    // The record itself is dropped.
    HSharedPtr managers;
    return rawGet(m_managerspath, &managers, etag, false) == 0;
}

int CVSQAdapter::getCertificateAuthenticationState(bool *isCertificateLoginEnabled, bool *isStrictCACModeEnabled)
{
    QByteArray response;
    QString etag;
    const int result = performOperation(REST_OP_GET, CERTIFICATE_AUTHENTICATION_PATH, &response, &etag, CHIntent());
    if (result != 0)
        return result;
    // Both flags are written only after the response has been read as a record. On any nonzero
    // result they keep the values the caller gave them, so the result has to be checked before
    // they are used.
    const HSharedPtr record = recordFrom(response);
    if (!record)
        return 1;
    *isCertificateLoginEnabled = record->getBool(PROP_CERTIFICATE_LOGIN_ENABLED);
    *isStrictCACModeEnabled = record->getBool(PROP_STRICT_CAC_MODE_ENABLED);
    ZUV_LOG_INFO(QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                     .arg(*isCertificateLoginEnabled ? 1 : 0)
                     .arg(*isStrictCACModeEnabled ? 1 : 0));
    return 0;
}

int CVSQAdapter::downloadComponent(const QString &componentName, const QString &destinationPath, bool mock)
{
    ZUV_LOG_INFO(QStringLiteral("Performing component download from %1 to path %2")
                     .arg(componentName, destinationPath));
    if (mock) {
        // With an application directory of /opt/zuv/bin this is /opt/zuv/MockData/qmxrest.sh. The
        // component name and the destination do not reach the script.
        const QString script = m_appdirectory + QStringLiteral("/../MockData/qmxrest.sh");
        QByteArray output;
        QByteArray errors;
        int exitCode = -1;
        // The conditional applies to the whole && expression: 0 needs both a completed run and
        // exit code 0. The initial -1 keeps an exit code that was never set from passing for
        // success.
        return CGlobal::runProcessWithExitCode(m_appdirectory, script,
                                               {QStringLiteral("--nologo"), REST_OP_DOWNLOAD_COMPONENT}, output,
                                               errors, exitCode, kMockScriptTimeoutMs) &&
                       exitCode == 0
                   ? 0
                   : 1;
    }
    QByteArray response;
    QString etag;
    return executeRestCall(REST_OP_DOWNLOAD_COMPONENT, componentName, &response, destinationPath, &etag);
}

// The first check that matches decides the message, so the order runs from definite causes to the
// general advice at the end. A version query that fails with another code than kTooOld does not
// end the search; the later checks still run.
QString CVSQAdapter::qmxAccessDiagnosticsMessage()
{
    if (checkQmxMinimumVersion() == kTooOld)
        return QStringLiteral("Current Qmx version is less than v%1. Upgrade Qmx firmware to v%1 or higher")
            .arg(kMinimumVersionText);
    if (!CGlobal::isQmxDriverInstalled())
        return QStringLiteral("Qmx Channel Interface Driver is not installed; ZUV cannot function with out Qmx "
                              "Channel Interface Driver");
    if (!m_isvyr10)
        return QStringLiteral("Unable to read Qmx version details. Ensure that Qmx version is v%1 or higher")
            .arg(kMinimumVersionText);
    if (!QFileInfo::exists(QString::fromLatin1(CGlobal::kServicePidFile)))
        return QStringLiteral("ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command.");
    QString state;
    // A state that cannot be read is no proof of a higher security mode, so a failed query falls
    // through to the general message, which words the mode as a possibility.
    if (getQmxSecurityState(&state) == 0 && state.compare(QLatin1String("Production"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Qmx is in a higher security mode. ZUV needs credentials to communicate with Qmx. "
                              "Use zuv -set qmxusername=<username> qmxpassword=<password> to set the Qmx "
                              "credentials. If Qmx is in CAC mode, then use zuv -addcertificate "
                              "<path_to_certificate_file> to set the certificate details");
    return QStringLiteral("Communication to Qmx failed. If Qmx is configured in any of the higher security modes, "
                          "then use zuv -set qmxusername=<username> qmxpassword=<password> to set the Qmx "
                          "credentials. If Qmx is in CAC mode, then use zuv -addcertificate "
                          "<path_to_certificate_file> to set the certificate details");
}

void CVSQAdapter::showQmxAccessDiagnostics()
{
    // The checks run every time; only their message is printed once.
    const QString message = qmxAccessDiagnosticsMessage();
    // This marks the adapter even when another one has already printed the message; the
    // process-wide flag below alone decides about printing.
    m_diagnosticsshown = true;
    // exchange sets the flag and returns its old value in one step, so of two threads arriving
    // together only one sees false and prints.
    if (g_diagnosticsShown.exchange(true))
        return;
    CGlobal::printToConsole(message);
    CGlobal::printToConsole(QStringLiteral("The configuration changes for the command will be saved once the "
                                           "details are provided"));
}
