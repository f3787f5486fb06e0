#pragma once
// What the update-manager adapter and its progress watcher need of the
// program's state: two settings flags, the installation options, the
// management processor's security state, TPM state and in-memory credentials,
// and the push of a status message id into the settings (document and store).
// The metadata interface provides these; tests give their own.

#include "hintent.h"

#include <QString>

class CDravMetadataAccess
{
public:
    virtual ~CDravMetadataAccess() = default;

    // Absent values read as false or a null record.
    virtual bool getBool(const QString &nameSpace, const QString &key) = 0;
    // Absent values read as an empty string.
    virtual QString getString(const QString &nameSpace, const QString &key) = 0;
    virtual HSharedPtr getHIntent(const QString &nameSpace, const QString &key) = 0;
    // 0 with the state text ("Production" or a high-security state); else failure.
    virtual int getQmxSecurityState(QString *state) = 0;
    // 0 when a TPM is present and enabled.
    virtual int getTPMState() = 0;
    // Both empty when none are held.
    virtual void getQmxCredentials(QString &user, QString &password) = 0;
    // Writes the id as the first additional message id of the settings document
    // and of the store's Settings page; the store's result.
    virtual int setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                                       bool splitArgsAtCommas) = 0;
};
