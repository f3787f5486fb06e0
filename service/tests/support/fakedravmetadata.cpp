/*
 * Answers the adapter's queries from public fields that a test sets beforehand, and records status
 * pushes in a private list. The mutex guards only that list, so the fields should be set before
 * another thread reads them.
 */
#include "support/fakedravmetadata.h"

#include <QMutexLocker>

namespace zuvtest {

bool FakeDravMetadata::getBool(const QString &nameSpace, const QString &key)
{
    return settingsBools.value(nameSpace + QLatin1Char('/') + key, false);
}

HSharedPtr FakeDravMetadata::getHIntent(const QString &nameSpace, const QString &key)
{
    if (nameSpace == QLatin1String("Settings") && key == QLatin1String("InstallationOptions"))
        return installationOptions;
    return HSharedPtr();
}

int FakeDravMetadata::getQmxSecurityState(QString *state)
{
    // A nonzero result leaves the caller's string untouched; a null pointer is accepted.
    if (securityStateResult == 0 && state)
        *state = securityState;
    return securityStateResult;
}

void FakeDravMetadata::getQmxCredentials(QString &userOut, QString &passwordOut)
{
    userOut = user;
    passwordOut = password;
}

int FakeDravMetadata::setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                                             bool splitArgsAtCommas)
{
    QMutexLocker locker(&m_mutex);
    m_pushes.push_back({messageId, messageArgs, splitArgsAtCommas});
    return 0;
}

std::vector<FakeDravMetadata::Push> FakeDravMetadata::pushes() const
{
    QMutexLocker locker(&m_mutex);
    // Returns a copy made under the lock, so the caller can go through it while pushes continue.
    return m_pushes;
}

} // namespace zuvtest
