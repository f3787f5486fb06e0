/*
 * Gives the page mirror its class name and lets code holding only the base type copy it or create
 * another.
 */
#include "dwotoolsdeployresultns.h"

CDWOToolsDeployResultNS::CDWOToolsDeployResultNS() { setClassName(QStringLiteral("CDWOToolsDeployResultNS")); }

CDWOToolsDeployResultNS::~CDWOToolsDeployResultNS() = default;

CHIntent *CDWOToolsDeployResultNS::clone() const { return new CDWOToolsDeployResultNS(*this); }

CHIntent *CDWOToolsDeployResultNS::newInstance() const { return new CDWOToolsDeployResultNS(); }
