/*
 * Defines the starting content of an inventory document and registers its type, together with its
 * two nested record types, during static initialisation. The constructor sets the class name, the
 * nested defaults and the plain members, and calls enableActiveRecord() last. clone() and
 * newInstance() let a holder of a base pointer make another document of this type.
 */
#include "systeminventory.h"

#include "componentinventory.h"
#include "faileddependencycomponents.h"

namespace {

// The nested component records are registered here as well as by their own
// units; both prototypes are equal default records, so the order of static
// initialisation does not matter.
HSharedPtr s_inventoryPrototype;
HSharedPtr s_failedDependencyPrototype;
HSharedPtr s_componentPrototype;
// The registration runs as the initialiser of this constant, so removing the constant would remove
// the registration. The holders are defined above because objects in one unit are initialised in
// order of definition.
const bool s_inventoryRegistered = registerHIntentPrototype<CSystemInventory>(
    s_inventoryPrototype, QStringLiteral("CSystemInventory"));
const bool s_failedDependencyRegistered = registerHIntentPrototype<CFailedDependencyComponents>(
    s_failedDependencyPrototype, QStringLiteral("CFailedDependencyComponents"));
const bool s_componentRegistered = registerHIntentPrototype<CComponentInventory>(
    s_componentPrototype, QStringLiteral("CComponentInventory"));

} // namespace

CSystemInventory::CSystemInventory()
{
    setClassName(QStringLiteral("CSystemInventory"));
    {
        const CFailedDependencyComponents defaults;
        setHIntent(QStringLiteral("FailedDependencyComponents"), &defaults, true);
    }
    {
        const CComponentInventory defaults;
        setHIntent(QStringLiteral("ComponentInventory"), &defaults, true);
    }
    setBool(QStringLiteral("IsInstallerSuccess"), false);
    setBool(QStringLiteral("hasFailedDependency"), false);
    setBool(QStringLiteral("HasOmittedComponents"), false);
    setString(QStringLiteral("NodeStatus"), QString());
    setBool(QStringLiteral("RebootRequiredAfterDeploy"), false);
    setInt(QStringLiteral("ComponentCount"), 0);
    setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
    setInt(QStringLiteral("FirmwareComponentCount"), 0);
    // Comes after the defaults are in place; a new default belongs above it.
    enableActiveRecord();
}

CSystemInventory::~CSystemInventory() = default;

// Keeps the current member values through the copy constructor, whereas newInstance() starts again
// from the defaults.
CHIntent *CSystemInventory::clone() const { return new CSystemInventory(*this); }

CHIntent *CSystemInventory::newInstance() const { return new CSystemInventory(); }
