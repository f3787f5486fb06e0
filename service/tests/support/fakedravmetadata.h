#pragma once
// The update-manager adapter's view of the program's state, with knobs: the
// settings values it reads, the processor's security state, TPM state and
// credentials, and a record of every status pushed into the settings (the
// watcher pushes from its own thread).
#include "dravmetadataaccess.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <ostream>
#include <vector>

namespace zuvtest {

class FakeDravMetadata : public CDravMetadataAccess
{
public:
    struct Push
    {
        QString messageId;
        QString messageArgs;
        bool split;
        bool operator==(const Push &other) const
        {
            return messageId == other.messageId && messageArgs == other.messageArgs &&
                   split == other.split;
        }
    };

    bool getBool(const QString &nameSpace, const QString &key) override;
    QString getString(const QString &nameSpace, const QString &key) override
    {
        return settingsStrings.value(nameSpace + QLatin1Char('/') + key);
    }
    HSharedPtr getHIntent(const QString &nameSpace, const QString &key) override;
    int getQmxSecurityState(QString *state) override;
    int getTPMState() override { return tpmState; }
    void getQmxCredentials(QString &user, QString &password) override;
    int setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                               bool splitArgsAtCommas) override;

    std::vector<Push> pushes() const;

    // Knobs.
    QHash<QString, bool> settingsBools;  // "Settings/IgnoreWarnings" -> true
    QHash<QString, QString> settingsStrings;  // "DWOZUV/OperationRequestor" -> "DWOTarvel"
    HSharedPtr installationOptions;
    int securityStateResult = 0;
    QString securityState = QStringLiteral("Production");
    int tpmState = 1;
    QString user;
    QString password;

private:
    mutable QMutex m_mutex;
    std::vector<Push> m_pushes;
};

inline void PrintTo(const FakeDravMetadata::Push &push, std::ostream *os)
{
    *os << "{" << push.messageId.toStdString() << ", \"" << push.messageArgs.toStdString() << "\", "
        << (push.split ? "split" : "whole") << "}";
}

} // namespace zuvtest
