/*
 * Registers a prototype of the component record when the program loads and gives each new record
 * its members as empty text, so they are all present before a value is set.
 */
#include "componentinventory.h"


namespace {

// Must stay above s_registered: statics of one source file are initialised in order, and the
// registration is handed this pointer.
HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CComponentInventory>(s_prototype, QStringLiteral("CComponentInventory"));

} // namespace

CComponentInventory::CComponentInventory()
{
    setClassName(QStringLiteral("CComponentInventory"));
    setString(QStringLiteral("ComponentFile"), QString());
    setString(QStringLiteral("ComponentName"), QString());
    setString(QStringLiteral("ComponentType"), QString());
    setString(QStringLiteral("VersionInBaseline"), QString());
    setString(QStringLiteral("InstalledVersion"), QString());
    setString(QStringLiteral("PreviousInstalledVersion"), QString());
    setString(QStringLiteral("RebootRequired"), QString());
    setString(QStringLiteral("DeploymentResult"), QString());
    enableActiveRecord();
}

CComponentInventory::~CComponentInventory() = default;

// Carries the current values over, where newInstance() starts from the constructor's empty ones.
CHIntent *CComponentInventory::clone() const { return new CComponentInventory(*this); }

CHIntent *CComponentInventory::newInstance() const { return new CComponentInventory(); }
