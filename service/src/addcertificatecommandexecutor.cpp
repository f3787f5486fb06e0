/*
 * Gives the processor a client certificate and keeps it once it has worked. execute() checks the
 * processor's generation and firmware, takes the certificate path from the first parameter, asks
 * on the console for the key path and pass phrase, and stops early when a check fails. It fills
 * the three private strings that addCertificate() then hands to the adapter, so addCertificate()
 * relies on those checks having run first.
 */
#include "addcertificatecommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "vsqadapter.h"
#include "zuvmetadatainterface.h"

#include <QFileInfo>

namespace {

const int kRefused = 14;
const float kMinimumVersion = 2.1f; // as the version parses: "2.10" reads as this float

} // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool serviceMode, bool silent,
                                                               CZUVMetadataInterface *metadata,
                                                               CVSQAdapter *adapter,
                                                               QList<QSharedPointer<CHIntent> > parameters)
    : CCommandExecutor(serviceMode, silent, metadata), m_adapter(adapter), m_parameters(parameters)
{
}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor() = default;

bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    int generation = 0;
    float version = 0;
    // A null adapter ends the command here, which is what lets addCertificate() use m_adapter
    // without a test of its own.
    if (!m_adapter || m_adapter->getQmxFirmwareVersion(&generation, &version, nullptr, true) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to get Qmx version"));
        return false;
    }
    ZUV_LOG_INFO(QStringLiteral("Qmx version is %1, %2").arg(generation).arg(version));
    // Both conditions must hold: generation 5 with 2.1 passes, while generation 4 is refused
    // whatever its firmware.
    if (generation > 4 && version >= kMinimumVersion)
        return true;
    printMessage(QStringLiteral("Adding certificates is supported only for Qmx 5 with version greater than or equal "
                                "to 2.10"),
                 true, true, MessageInfo, CLogger::AuditService);
    return false;
}

bool CAddCertificateCommandExecutor::fileIsMissing(const QString &path)
{
    // An empty path counts as missing. execute() relies on this when no FILENAME parameter came,
    // since the certificate path is then still empty.
    if (!path.isEmpty() && QFileInfo::exists(path))
        return false;
    printMessage(QStringLiteral("The file %1 is not present in the provided location").arg(path), true, true,
                 MessageError, CLogger::AuditNone);
    return true;
}

int CAddCertificateCommandExecutor::addCertificate()
{
    ZUV_LOG_INFO(QStringLiteral("Adding the certificate"));
    m_adapter->setQmxCertificate(m_certificatepath, m_privatekeypath, m_privatekeypassword);
    QString reply;
    int result = 1;
    QString text;
    // The values are applied before the test, and the store is reached only after the test
    // succeeds, so a certificate that failed it is not saved. Only the last branch turns result
    // from 1 to 0.
    if (!m_adapter->testQmxConnection(&reply)) {
        text = QStringLiteral("Qmx connection was unsuccessful. Try again or verify Qmx is in CAC mode and that this "
                              "certificate has been imported");
    } else if (m_adapter->storeQmxCertificate(m_certificatepath, m_privatekeypath, m_privatekeypassword) != 0) {
        text = QStringLiteral("Error while saving certificate to database.");
    } else {
        text = QStringLiteral("Successfully connected to Qmx. Use the command zuv -clearcertificate to clear stored "
                              "Qmx certificate.");
        result = 0;
    }
    CGlobal::printToConsole(text, true);
    ZUV_LOG_INFO(text);
    return result;
}

int CAddCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return kRefused;
    if (!m_parameters.isEmpty() && m_parameters.first()
        && m_parameters.first()->getString(QStringLiteral("parameter_name")) == QLatin1String("FILENAME"))
        m_certificatepath = m_parameters.first()->getString(QStringLiteral("parameter_value"));
    if (fileIsMissing(m_certificatepath))
        return 1;
    m_privatekeypath = CGlobal::readConsoleLine(QStringLiteral("Enter private key path :"), true).trimmed();
    if (fileIsMissing(m_privatekeypath))
        return 1;
    const QString answer =
        CGlobal::readConsoleLine(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
            .trimmed();
    // An answer containing "yes" in upper or lower case counts, so "YES" asks for the pass phrase,
    // while "y" or an empty line leaves it empty.
    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive))
        m_privatekeypassword = CGlobal::readConsoleLine(QStringLiteral("Enter private key password :"), false).trimmed();
    return addCertificate();
}
