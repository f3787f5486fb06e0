/*
 * Registers a prototype of the install state under its class name during static initialization and
 * gives each newly made object its starting members, with State as "Uninitialized".
 */
#include "kelbinstallstate.h"


namespace {

// Must stay above s_registered, whose initializer receives it: objects of one file are constructed
// in order of definition.
HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CKELBInstallState>(s_prototype, QStringLiteral("CKELBInstallState"));

} // namespace

CKELBInstallState::CKELBInstallState()
{
    setClassName(QStringLiteral("CKELBInstallState"));
    setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QString());
    setString(QStringLiteral("InstalledStateTimestamp"), QString());
    setString(QStringLiteral("MessageID"), QString());
    setString(QStringLiteral("State"), QStringLiteral("Uninitialized"));
    enableActiveRecord();
}

CKELBInstallState::~CKELBInstallState() = default;

CHIntent *CKELBInstallState::clone() const { return new CKELBInstallState(*this); }

CHIntent *CKELBInstallState::newInstance() const { return new CKELBInstallState(); }
