#pragma once
// One member of the management processor's component repository as an entry
// of an install set. Registered, so the registry can create one by name; not
// active-record enabled, so it has no system members and no table.
#include "hintent.h"

class CVSQAdapter;

class CQMXInstallSetComponent : public CHIntentInheritor
{
public:
    // When the component takes effect, as the repository names it; 0 for any other text.
    enum Activates { Immediately = 1, AfterReboot = 2, AfterDeviceReset = 3, AfterHardPowerCycle = 4 };
    // The repository's criticality; 0 for any other text.
    enum Criticality { Optional = 1, Recommended = 2, Critical = 3 };

    CQMXInstallSetComponent();
    CQMXInstallSetComponent(const CQMXInstallSetComponent &other) = default;
    ~CQMXInstallSetComponent() override;
    CHIntent *clone() const override;
    CHIntent *newInstance() const override;

    static int activatesFromString(const QString &text);
    static QString activatesToString(int value);
    static int criticalityFromString(const QString &text);
    static QString criticalityToString(int value);

    // Copies the members of one repository member (the store's answer) into
    // out, converted to the install-set form; a member that is absent, of
    // another kind or an empty text or list leaves out's member as it is.
    static void copyRepositoryMember(const CHIntent &response, CHIntent &out);

    // Fills out from the repository member at path, read through the store
    // adapter; an adapter missing, a failed read or an answer without an
    // object changes nothing.
    void readRepositoryMember(const QString &path, const HSharedPtr &out);

    // The store adapter the repository is read through; not owned.
    void setVSQAdapter(CVSQAdapter *adapter) { m_vsqAdapter = adapter; }
    CVSQAdapter *vsqAdapter() const { return m_vsqAdapter; }

private:
    CVSQAdapter *m_vsqAdapter = nullptr;
};
