#pragma once
// How a redfish::Client's requests travel. The base logs in with the
// caller's processed credentials and ends sessions with DELETE; a derived
// transport sends requests (LocalTransport over the host channel,
// NetworkTransport over HTTPS).

#include <cstdint>

#include "dwosrv/credentials.h"
#include "dwosrv/httpheaders.h"
#include "dwosrv/string.h"

namespace redfish {

class Client;

class Transport
{
public:
    explicit Transport(Client &owner);
    virtual ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    virtual int32_t UseCredentials(const dwosrv::Credentials &credentials);
    // By processed credential type: none, user and password (POST to the
    // session collection), or a session token.
    virtual int32_t Login();
    // DELETE of the session location when the owner holds a token.
    virtual int32_t Logout();
    virtual bool Probe();
    virtual int32_t Send(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response);

    // {"UserName":"...","Password":"..."}, both escaped as JSON strings.
    static dwosrv::String BuildLoginBody(const char *userName, const char *password);
    static void AppendJsonString(dwosrv::String &out, const char *text);
    // The path of a Location value: from the first "/" after the host of an
    // absolute URL; anything else whole.
    static dwosrv::String LocationPath(const dwosrv::String &location);
    // An absolute URL with a path gives its path; anything else false.
    static bool AbsoluteUrlPath(const dwosrv::String &location, dwosrv::String &path);

    const dwosrv::ProcessedCredentials &Credentials() const { return m_credentials; }

protected:
    Client &Owner() { return m_owner; }
    // Token and location of a successful login answer become the owner's.
    void TakeSession(const dwosrv::HttpResponse &response);

    Client &m_owner;
    dwosrv::ProcessedCredentials m_credentials;

private:
    int32_t LoginWithPassword();
    int32_t LoginWithToken();
};

} // namespace redfish
