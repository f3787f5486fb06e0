#pragma once
// CQmxCredentialHandler: takes the management processor's credentials out of
// a parsed command's parameters before anything else of the run touches the
// store, asks on the terminal for what is missing (passwords without echo),
// applies them for the run and, for SET, tests and stores them. Passwords are
// never printed, logged or put in an argument vector here, and are read only
// from the terminal, never from the environment.
#include "hintent.h"

#include <QString>

class CQmxCredentialAccess;

class CQmxCredentialHandler
{
public:
    CQmxCredentialHandler(CQmxCredentialAccess *access, bool isVyr10);

    // Removes the QMXUSERNAME, QMXPASSWORD and (readable) QMXCERTIFICATE
    // records from parameters; every other record stays, in order.
    void handleQMXCredentials(int commandIndex, HIntentList &parameters);

private:
    void takeCertificate(const QString &certificatePath);
    QString setOutcome(const QString &user, const QString &password);

    CQmxCredentialAccess *m_access; // not owned
    bool m_isVyr10;
};
