/*
 * Builds the default optional-components record with LYR, SNMP and WBEM switched off; newInstance
 * starts from these defaults, while clone copy-constructs the present record.
 */
#include "zuvoptionalcomponents.h"

CZUVOptionalComponents::CZUVOptionalComponents()
{
    setClassName(QStringLiteral("CZUVOptionalComponents"));
    setBool(QStringLiteral("LYR"), false);
    setBool(QStringLiteral("SNMP"), false);
    setBool(QStringLiteral("WBEM"), false);
    enableActiveRecord();
}

CZUVOptionalComponents::~CZUVOptionalComponents() = default;

CHIntent *CZUVOptionalComponents::clone() const { return new CZUVOptionalComponents(*this); }

CHIntent *CZUVOptionalComponents::newInstance() const { return new CZUVOptionalComponents(); }
