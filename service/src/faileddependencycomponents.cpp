/*
 * Defines a record type whose six text members start out empty, and registers its prototype under
 * the class name while the program's static objects are initialised.
 */
#include "faileddependencycomponents.h"


namespace {

// Must stay above s_registered: statics of one source file are initialised in order, and the
// registration receives this pointer.
HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CFailedDependencyComponents>(s_prototype, QStringLiteral("CFailedDependencyComponents"));

} // namespace

CFailedDependencyComponents::CFailedDependencyComponents()
{
    // The name matches the one the prototype is registered under.
    setClassName(QStringLiteral("CFailedDependencyComponents"));
    setString(QStringLiteral("ComponentFile"), QString());
    setString(QStringLiteral("ComponentName"), QString());
    setString(QStringLiteral("ComponentType"), QString());
    setString(QStringLiteral("VersionInBaseline"), QString());
    setString(QStringLiteral("InstalledVersion"), QString());
    setString(QStringLiteral("ReasonForFailedDependency"), QString());
    enableActiveRecord();
}

CFailedDependencyComponents::~CFailedDependencyComponents() = default;

CHIntent *CFailedDependencyComponents::clone() const { return new CFailedDependencyComponents(*this); }

CHIntent *CFailedDependencyComponents::newInstance() const { return new CFailedDependencyComponents(); }
