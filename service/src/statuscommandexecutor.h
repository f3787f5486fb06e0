#pragma once
// CStatusCommandExecutor: STATUS outside the Tolvenra mode. Without a
// parameter it prints the status report; with "serversettings" it prints the
// short table an offline update is judged by (Tarvel's server-settings page
// as the last pull left it, Tarvel's task list from the store) and its
// verdict. It writes no state.
#include "commandexecutor.h"

#include <QString>

class CZUVMetadataInterface;

class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, bool veltraxFlag,
                           bool serverSettings);
    ~CStatusCommandExecutor() override;

    // 0, or the server-settings verdict (0 or 1).
    int execute() override;
    bool isCommandAllowed() override;

    // The table of a processor outside the Production security state.
    static void printHighSecurityStatus();
    // The table and verdict of a processor in the Production security state:
    // 0 when something is pending, else 1.
    int printServerSettingsStatus();

    // "%1: %2" with the label padded with "." and the value, its control
    // characters escaped, with blanks to 40 characters; longer texts are not cut.
    static QString reportLine(const QString &label, const QString &value);

    bool serverSettings() const { return m_serversettings; }
    bool veltraxFlag() const { return m_veltraxflag; }

private:
    CZUVMetadataInterface *m_zuvmetadata; // not owned
    bool m_veltraxflag;
    bool m_serversettings;
};
