#pragma once
// Redfish requests to the management processor's REST service and the
// session that authorises them. How the bytes travel is the transport's
// business; the client owns one, chosen by server name:
//   "local:" or "kvar:"  the host channel (LocalTransport),
//   "vnic:"              HTTPS to the processor's host-interface address,
//   any URL              HTTPS to that server.
// Every operation returns a library result code (0, or -1 to -34) and keeps
// it as the last result; an HTTP status outside 200-299 is -12 with the
// response record filled.

#include <cstdint>

#include "dwosrv/credentials.h"
#include "dwosrv/httpheaders.h"
#include "dwosrv/string.h"

namespace dwosrv {
class KvarChannel;
}

namespace redfish {

class Transport;

class Client
{
public:
    explicit Client(const char *serverName = nullptr);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int32_t SetServerName(const char *name);
    // A local transport over the caller's open holder (never closed by it).
    int32_t UseLocalServer(dwosrv::KvarChannel *holder);
    // Takes over a transport made for this client (-4 when one exists;
    // the caller then keeps it).
    int32_t UseTransport(Transport *transport);

    int32_t Login(const dwosrv::Credentials *credentials);
    int32_t Login(const char *userName, const char *password);
    // "user:password", split at the first colon.
    int32_t Login(const char *userColonPassword);
    // Adopts a session made elsewhere; it is not ended on destruction.
    int32_t UseSession(const char *token, const char *location);
    int32_t Logout();
    // Back to the state after construction without a server name.
    void Reset();

    int32_t Transaction(dwosrv::HttpRequest *request, dwosrv::HttpResponse *response);
    int32_t Request(const char *method, const char *path, const dwosrv::HttpHeaders *extraHeaders,
                    const void *body, uint64_t length, dwosrv::HttpResponse *response);

    static const char *GetErrorText(int32_t code);

    int32_t LastResult() const { return m_lastResult; }
    Transport *GetTransport() { return m_transport; }
    dwosrv::HttpHeaders &DefaultHeaders() { return m_defaultHeaders; }
    bool OmitODataVersion() const { return m_omitODataVersion; }
    void SetOmitODataVersion(bool omit) { m_omitODataVersion = omit; }

    // Session state, read and written by the transport.
    const dwosrv::String &AuthToken() const { return m_authToken; }
    void SetAuthToken(const char *token, uint32_t length);
    const dwosrv::String &SessionLocation() const { return m_sessionLocation; }
    void SetSessionLocation(const char *location, uint32_t length);
    // Wipes the token; clears the location.
    void ClearSession();
    bool EndSessionOnDestruction() const { return m_endSessionOnDestruction; }
    void SetEndSessionOnDestruction(bool end) { m_endSessionOnDestruction = end; }

    // The transport for "vnic:" and URLs; null when none can be built here.
    static Transport *CreateNetworkTransport(Client &owner, const char *url);

private:
    int32_t Finish(int32_t result) { return m_lastResult = result; }
    int32_t SelectTransport(const char *name);
    int32_t Send(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response);
    void DeleteTransport();

    int32_t m_lastResult = dwosrv::kResultGeneralFailure;
    dwosrv::String m_authToken;
    dwosrv::String m_sessionLocation;
    bool m_endSessionOnDestruction = true;
    bool m_omitODataVersion = false;
    dwosrv::HttpHeaders m_defaultHeaders;
    Transport *m_transport = nullptr;
};

} // namespace redfish
