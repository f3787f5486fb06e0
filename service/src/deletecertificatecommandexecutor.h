#pragma once
// CDeleteCertificateCommandExecutor: CLEARCERTIFICATE removes the stored
// client certificate, its key path and pass phrase from the processor's
// access record; refused while a request is staging, installing or activating.
#include "commandexecutor.h"

class CVSQAdapter;
class CZUVMetadataInterface;

class CDeleteCertificateCommandExecutor : public CCommandExecutor
{
public:
    CDeleteCertificateCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                      CVSQAdapter *adapter);
    ~CDeleteCertificateCommandExecutor() override;

    // 0 removed; 1 refused or not removed.
    int execute() override;
    bool isCommandAllowed() override;

    // The states in which the access record stays as it is.
    static bool isBusyState(const QString &requestStatus);

private:
    CZUVMetadataInterface *m_zuvmetadata; // not owned
    CVSQAdapter *m_adapter;               // not owned
};
