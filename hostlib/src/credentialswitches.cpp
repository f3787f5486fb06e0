// ParseCredentials: credential switches taken out of a program's arguments.
#include "dwosrv/credentials.h"

#include <cstring>
#include <strings.h>

#include "dwosrv/credentialtext.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"

using namespace dwosrv;

namespace {

// What a matched argument means, whatever its spelling: several kSwitches entries share one value,
// and Parser::Apply branches on it. A new value needs a case in Apply, and an exclusion in
// TakesValue if it stands alone, since the default there is to consume the next argument.
enum class Switch { User, Password, Cert, Key, Pfx, NamedCert, KeyPassword, SmartCard, Token, CredFile, CredFmt, Enc, NoSec };

struct SwitchName
{
    const char *name;
    Switch which;
    uint32_t offFlag; // the flag bit that switches this form off, 0 for none
};

// Names are stored without dashes and compared without regard to case. Aliases with offFlag 0 stay
// recognised under every flag combination, so a program that uses -P for itself can still take a
// password through --QMXPW.
const SwitchName kSwitches[] = {
    {"U", Switch::User, kParseNoShortUserPassword},
    {"USER", Switch::User, kParseNoUser},
    {"QMXUSER", Switch::User, 0},
    {"BMCUSER", Switch::User, 0},
    {"P", Switch::Password, kParseNoShortUserPassword},
    {"PW", Switch::Password, kParseNoPw},
    {"QMXPW", Switch::Password, 0},
    {"BMCPW", Switch::Password, 0},
    {"CERT", Switch::Cert, kParseNoCert},
    {"CERTFILE", Switch::Cert, kParseNoCert},
    {"QMXCERT", Switch::Cert, 0},
    {"BMCCERT", Switch::Cert, 0},
    {"KEY", Switch::Key, kParseNoKey},
    {"QMXKEY", Switch::Key, 0},
    {"BMCKEY", Switch::Key, 0},
    {"PFX", Switch::Pfx, kParseNoPfx},
    {"QMXPFX", Switch::Pfx, 0},
    {"BMCPFX", Switch::Pfx, 0},
    {"NC", Switch::NamedCert, kParseNoNc},
    {"NAMEDCERT", Switch::NamedCert, 0},
    {"KP", Switch::KeyPassword, kParseNoKp},
    {"QMXKP", Switch::KeyPassword, 0},
    {"BMCKP", Switch::KeyPassword, 0},
    {"CAC", Switch::SmartCard, kParseNoCac},
    {"SMARTCARD", Switch::SmartCard, 0},
    {"ST", Switch::Token, kParseNoSt},
    {"AUTHTOKEN", Switch::Token, 0},
    {"SESSIONTOKEN", Switch::Token, 0},
    {"C", Switch::CredFile, kParseNoC},
    {"CREDFILE", Switch::CredFile, 0},
    {"QMXCRED", Switch::CredFile, 0},
    {"BMCCRED", Switch::CredFile, 0},
    {"CREDFMT", Switch::CredFmt, 0},
    {"QMXCREDFMT", Switch::CredFmt, 0},
    {"BMCCREDFMT", Switch::CredFmt, 0},
    {"ENC", Switch::Enc, kParseNoEnc},
    {"NOSEC", Switch::NoSec, kParseNoNosec},
};

// The switch an argument names, or null for an ordinary argument.
const SwitchName *FindSwitch(const char *argument, uint32_t flags)
{
    // Two dashes are tested first, so --user yields "user". A lone "-" is ordinary, and a bare
    // "--" yields an empty name that matches no entry. With kParseNoSingleDash set, -user is
    // ordinary while --user still counts.
    const char *name = nullptr;
    if (argument[0] == '-' && argument[1] == '-')
        name = argument + 2;
    else if (argument[0] == '-' && argument[1] != 0 && !(flags & kParseNoSingleDash))
        name = argument + 1;
    if (!name)
        return nullptr;
    for (const SwitchName &s : kSwitches) {
        // An offFlag of 0 passes whatever the flags are. A form that is switched off comes back as
        // an ordinary argument, so the word behind it is not consumed as its value.
        if (strcasecmp(name, s.name) == 0 && !(s.offFlag & flags))
            return &s;
    }
    return nullptr;
}

bool TakesValue(Switch which)
{
    return which != Switch::SmartCard && which != Switch::Enc && which != Switch::NoSec;
}

// The old text is wiped before its memory is released, so on a repeated switch the last value
// wins. The field gets its own copy, which lets the argument be overwritten afterwards.
void ReplaceSecret(const char *&field, const char *value)
{
    FreeCredentialText(const_cast<char *>(field));
    field = StrDup(value);
}

void ReplacePlain(const char *&field, const char *value)
{
    FreeMemory(const_cast<char *>(field));
    field = StrDup(value);
}

// Works in place and keeps the length: "bob" becomes "XXX". The caller's own argument string
// changes, so the value has to be copied first.
void Scrub(char *argument)
{
    for (char *p = argument; *p; ++p)
        *p = 'X';
}

// Holds the state of one parse: Apply runs for each switch in command-line order, then Finish
// once. Checks on the combination of certificate options wait for Finish, because the switches may
// come in any order.
class Parser
{
public:
    Parser(Credentials &record, uint32_t flags) : m_record(record), m_flags(flags) {}
    int32_t Apply(const SwitchName &s, char *value);
    int32_t Finish() const;

private:
    // The record may take the type: unset or already that kind.
    bool Claim(int32_t type);
    int32_t SetEncoded();

    Credentials &m_record;
    uint32_t m_flags;
    bool m_encoded = false;
};

// The first credential switch fixes the type and later ones must agree with it. Plain and encoded
// user credentials count as one kind, so -U bob -ENC -P text works: -U sets the plain type, -ENC
// turns it into the encoded one, and -P accepts that. -U followed by -CERT is refused.
bool Parser::Claim(int32_t type)
{
    const int32_t current = m_record.type;
    const bool userKind = type == kCredentialUserPassword || type == kCredentialEncodedUserPassword;
    if (current == kCredentialDefault) {
        m_record.type = type;
        return true;
    }
    if (userKind)
        return current == kCredentialUserPassword || current == kCredentialEncodedUserPassword;
    return current == type;
}

// The encoded switch may stand before or after the credentials it describes. What the record
// already holds is converted here; for later switches Apply reads m_encoded.
int32_t Parser::SetEncoded()
{
    m_encoded = true;
    if (m_record.type == kCredentialUserPassword)
        m_record.type = kCredentialEncodedUserPassword;
    else if (m_record.type == kCredentialCertificate)
        m_record.certificate.keyPasswordEncoded = 1;
    return kResultOk;
}

int32_t Parser::Apply(const SwitchName &s, char *value)
{
    const int32_t userType = m_encoded ? kCredentialEncodedUserPassword : kCredentialUserPassword;
    auto &cert = m_record.certificate;
    switch (s.which) {
    case Switch::User:
        if (!Claim(userType))
            return kResultConflictingOptions;
        ReplaceSecret(m_record.user.userName, value);
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: User name = %s\n", value);
        // Comes last because both the copy and the log line read the text that this overwrites.
        Scrub(value);
        return kResultOk;
    case Switch::Password:
        if (!Claim(userType))
            return kResultConflictingOptions;
        ReplaceSecret(m_record.user.password, value);
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: User password = (hidden)\n");
        Scrub(value);
        return kResultOk;
    case Switch::Cert:
    case Switch::Key:
    case Switch::Pfx:
    case Switch::NamedCert:
        if (!Claim(kCredentialCertificate))
            return kResultConflictingOptions;
        if (s.which == Switch::Cert) {
            ReplacePlain(cert.certificateFile, value);
            DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Certificate file = %s\n", value);
        } else if (s.which == Switch::Key) {
            ReplacePlain(cert.privateKeyFile, value);
            DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Private Key file = %s\n", value);
        } else if (s.which == Switch::Pfx) {
            ReplacePlain(cert.pfxFile, value);
            DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: PFX file = %s\n", value);
        } else {
            ReplacePlain(cert.namedCertificate, value);
            DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Named certificate = %s\n", value);
        }
        return kResultOk;
    case Switch::KeyPassword:
        if (!Claim(kCredentialCertificate))
            return kResultConflictingOptions;
        ReplaceSecret(cert.keyPassword, value);
        // With -ENC -KP text this stores 1; with -KP text -ENC it stores 0 first and SetEncoded
        // raises it to 1.
        cert.keyPasswordEncoded = m_encoded ? 1 : 0;
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Key password = (hidden)\n");
        Scrub(value);
        return kResultOk;
    case Switch::SmartCard:
        if (!Claim(kCredentialSmartCard))
            return kResultConflictingOptions;
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Use Smart Card\n");
        return kResultOk;
    case Switch::Token: {
        // The length is tested before Claim, so an oversized token leaves the type untouched.
        // Exactly kMaxSessionToken characters are accepted.
        const size_t length = std::strlen(value);
        if (length > kMaxSessionToken) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Token is too large\n");
            return kResultInvalidParameter;
        }
        if (!Claim(kCredentialSessionToken))
            return kResultConflictingOptions;
        // Clears the tail a longer earlier token would leave: after "abcdef", a second token "xy"
        // must not keep "cdef". The copy below brings no terminator; tokenLength records the
        // length.
        ZeroMemory(m_record.tokenText, sizeof m_record.tokenText);
        std::memcpy(m_record.tokenText, value, length);
        m_record.tokenLength = uint32_t(length);
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Token = (hidden)\n");
        Scrub(value);
        return kResultOk;
    }
    case Switch::CredFile: {
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Credential file = %s\n", value);
        const int32_t result = LoadCredentialsFromFile(&m_record, value);
        if (result != kResultOk)
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Failed to load credentials\n");
        return result;
    }
    case Switch::CredFmt:
        if (strcasecmp(value, "encoded") == 0) {
            DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Credential format = %s\n", value);
            return SetEncoded();
        }
        if (strcasecmp(value, "plain") == 0) {
            DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Credential format = %s\n", value);
            // Plain is the starting state, so nothing is stored; it only contradicts an earlier
            // encoded switch.
            return m_encoded ? kResultConflictingOptions : kResultOk;
        }
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Invalid credential format: %s\n", value);
        return kResultInvalidParameter;
    case Switch::Enc:
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Credential format = encoded\n");
        return SetEncoded();
    case Switch::NoSec:
        if (m_record.type != kCredentialDefault) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Conflicting credential types\n");
            return kResultConflictingOptions;
        }
        m_record.type = kCredentialNone;
        DWOSRV_DEBUG(DEBUGLOG_INFO, "ParseCredentials: Credentials disabled\n");
        return kResultOk;
    }
    return kResultInvalidParameter;
}

int32_t Parser::Finish() const
{
    if (m_record.type != kCredentialCertificate)
        return kResultOk;
    const auto &c = m_record.certificate;
    // A certificate comes from one source: a PFX file, a named certificate, or a certificate file
    // with its key. -PFX a -KEY b trips the first test, -NC a -CERT b the second.
    const bool pfxConflict = c.pfxFile && (c.certificateFile || c.privateKeyFile || c.namedCertificate);
    const bool namedConflict = c.namedCertificate && (c.certificateFile || c.privateKeyFile);
    if (pfxConflict || namedConflict) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Conflicting certificate options\n");
        return kResultConflictingOptions;
    }
    if (c.certificateFile && !c.privateKeyFile) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Private key is required for certificate\n");
        return kResultConflictingOptions;
    }
    return kResultOk;
}

} // namespace

// On success argc and argv describe a new array without the credential switches, whose strings are
// still the caller's. For prog -U bob list, argc becomes 2 and argv holds prog and list. On
// failure both stay as they were, but values already consumed may read as X and the record may be
// partly filled.
int32_t ParseCredentials(Credentials *credentials, int *argc, char ***argv, uint32_t flags)
{
    // Pointers already in the record are dropped, not released, so a record in use must be freed
    // before it is passed in.
    ZeroMemory(credentials, sizeof *credentials);
    const int count = *argc;
    char **old = *argv;
    // Room for every argument plus one. The slots start as null, so the list stays null-terminated
    // however many switches are taken out.
    char **kept = static_cast<char **>(CallocOrThrow(size_t(count > 0 ? count : 0) + 1, sizeof(char *)));
    int keptCount = 0;
    if (count > 0)
        kept[keptCount++] = old[0];
    Parser parser(*credentials, flags);
    int32_t result = kResultOk;
    for (int i = 1; i < count && result == kResultOk; ++i) {
        const SwitchName *s = FindSwitch(old[i], flags);
        if (!s) {
            kept[keptCount++] = old[i];
            continue;
        }
        char *value = nullptr;
        if (TakesValue(s->which)) {
            if (i + 1 >= count) {
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "ParseCredentials: Missing parameter after %s switch\n", old[i]);
                result = kResultMissingParameter;
                break;
            }
            // Whatever follows is the value, even if it looks like a switch: -U -P makes "-P" the
            // user name.
            value = old[++i];
        }
        result = parser.Apply(*s, value);
    }
    if (result == kResultOk)
        result = parser.Finish();
    if (result != kResultOk) {
        FreeMemory(kept);
        return result;
    }
    *argc = keptCount;
    *argv = kept;
    return kResultOk;
}
