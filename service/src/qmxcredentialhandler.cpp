/*
 * Takes Qmx login and certificate parameters out of a command's list and passes them to the access
 * object. Certificates are handed over while the list is walked, the login only after it, so a
 * certificate is in force before the login is applied. For SET the applied login is then tested
 * and, if it works, stored. Without a user name the stored credentials are reloaded instead.
 */
#include "qmxcredentialhandler.h"

#include "command.h"
#include "global.h"
#include "logger.h"
#include "qmxcredentialaccess.h"

#include <QFileInfo>

namespace {

// Best effort: the text's own buffer is overwritten before it is let go.
void wipe(QString &secret)
{
    // clear() alone would only let go of the buffer, so the characters are overwritten first. If
    // the buffer is shared, fill() detaches, and other copies keep their text.
    secret.fill(QChar(0));
    secret.clear();
}

bool isNamed(const QString &name, const char *wanted)
{
    return name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

} // namespace

CQmxCredentialHandler::CQmxCredentialHandler(CQmxCredentialAccess *access, bool isVyr10)
    : m_access(access), m_isVyr10(isVyr10)
{
}

void CQmxCredentialHandler::handleQMXCredentials(int commandIndex, HIntentList &parameters)
{
    ZUV_LOG_INFO(QStringLiteral("In handleQMXCredentials()"));
    QString user;
    QString password;
    // When a name occurs twice, the last readable value wins. An unreadable user name or password
    // is removed from the list as well, but sets nothing.
    for (auto it = parameters.begin(); it != parameters.end();) {
        const HSharedPtr record = *it;
        const QString name = record ? record->getString(QStringLiteral("parameter_name")) : QString();
        bool readable = false;
        const QString value = record ? record->getString(QStringLiteral("parameter_value"), &readable)
                                     : QString();
        if (isNamed(name, "QMXUSERNAME")) {
            if (readable)
                user = value;
        } else if (isNamed(name, "QMXPASSWORD")) {
            if (readable)
                password = value;
        } else if (isNamed(name, "QMXCERTIFICATE") && readable) {
            takeCertificate(value);
        } else {
            // Kept records, null ones included, advance the iterator here; removed ones advance
            // through the result of erase(), since the erased iterator is no longer valid.
            ++it;
            continue;
        }
        it = parameters.erase(it);
    }

    // A password without a user name is of no use and is dropped.
    if (user.isEmpty()) {
        wipe(password);
        m_access->reloadQmxCredentials();
        return;
    }
    if (password.isEmpty())
        password = CGlobal::readPassword(QStringLiteral("Provide Qmx password for Qmx username: "));
    m_access->applyQmxCredentials(user, password);
    // The login must be applied before this point, because the connection test uses what is in
    // force.
    if (commandIndex == CCommand::CommandSet) {
        const QString message = setOutcome(user, password);
        CGlobal::printToConsole(message, true);
        ZUV_LOG_INFO(message);
    }
    wipe(password);
}

void CQmxCredentialHandler::takeCertificate(const QString &certificatePath)
{
    QString keyPath;
    QString keyPassword;
    if (QFileInfo(certificatePath).isFile()) {
        keyPath = CGlobal::readConsoleLine(QStringLiteral("Enter private key path :"), true).trimmed();
        if (QFileInfo(keyPath).isFile()) {
            const QString answer = CGlobal::readConsoleLine(
                QStringLiteral("Does private key has an associated password(yes/no) :"), true)
                                       .trimmed();
            if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive))
                keyPassword = CGlobal::readConsoleLine(QStringLiteral("Enter private key password :"),
                                                       false)
                                  .trimmed();
        }
    }
    // Reached also when the certificate is not a file; key path and key password are then empty.
    m_access->setQmxCertificate(certificatePath, keyPath, keyPassword);
    wipe(keyPassword);
}

QString CQmxCredentialHandler::setOutcome(const QString &user, const QString &password)
{
    // On such a system the login stays applied for the run but is neither tested nor stored.
    if (!m_isVyr10)
        return QStringLiteral("Credentials not required on this system.");
    QString response;
    if (!m_access->testQmxConnection(&response))
        return QStringLiteral("Qmx cannot be accessed with the username and password supplied.");
    if (m_access->storeQmxCredentials(user, password) == 0)
        return QStringLiteral("Successfully saved Qmx credentials. Use the command zuv "
                              "-clearqmxcreds to clear stored Qmx credentials.");
    return QStringLiteral("Error while saving credentials to database.");
}
