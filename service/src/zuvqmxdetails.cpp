/*
 * Registers a prototype of the credential record during static initialisation and gives new
 * records their defaults: the name "localqmx", empty credential and certificate fields, and isread
 * false.
 */
#include "zuvqmxdetails.h"


namespace {

// Must stay defined before s_registered: objects in one file are initialised in order of
// definition, and the registration already uses this one.
HSharedPtr s_prototype;
const bool s_registered =
    registerHIntentPrototype<CZUVQmxDetails>(s_prototype, QStringLiteral("CZUVQmxDetails"));

} // namespace

CZUVQmxDetails::CZUVQmxDetails()
{
    setClassName(QStringLiteral("CZUVQmxDetails"));
    setString(QStringLiteral("qmxname"), QStringLiteral("localqmx"));
    setString(QStringLiteral("passphrase"), QString());
    setString(QStringLiteral("username"), QString());
    setString(QStringLiteral("password"), QString());
    setString(QStringLiteral("certificatepath"), QString());
    setString(QStringLiteral("privatekeypath"), QString());
    setString(QStringLiteral("privatekeypassword"), QString());
    setInt(QStringLiteral("providertype"), 0);
    setString(QStringLiteral("zuvversionDB"), QStringLiteral("2.7.2."));
    setBool(QStringLiteral("isread"), false);
    enableActiveRecord();
}

CZUVQmxDetails::~CZUVQmxDetails() = default;

CHIntent *CZUVQmxDetails::clone() const { return new CZUVQmxDetails(*this); }

CHIntent *CZUVQmxDetails::newInstance() const { return new CZUVQmxDetails(); }
