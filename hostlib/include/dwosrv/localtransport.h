#pragma once
// Redfish over the host channel: each request goes to the management
// processor as HTTP/1.1 text in the BLOB store's Redfish operation, and the
// answer comes back as HTTP/1.1 text that is parsed strictly.

#include <cstdint>

#include "dwosrv/httpheaders.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/redfishtransport.h"
#include "dwosrv/string.h"

namespace redfish {

class LocalTransport : public Transport
{
public:
    // holder null: the transport opens a channel of its own on first use.
    LocalTransport(Client &owner, dwosrv::KvarChannel *holder);
    ~LocalTransport() override;

    // Hands the credentials to the secured channel as well.
    int32_t UseCredentials(const dwosrv::Credentials &credentials) override;
    // The channel's session token when it has one, else the credential login.
    int32_t Login() override;
    int32_t Logout() override;
    // GetFenloxInfo over the channel: true when the processor answers.
    bool Probe() override;
    int32_t Send(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response) override;

    // Largest response text taken from the processor.
    static constexpr uint64_t kMaxResponseText = 32u * 1024 * 1024;
    static constexpr uint64_t kMaxHeaders = 256;

    // Request line, header lines, empty line, body; false (and no text) for a
    // request whose head would not stay on its lines.
    static bool BuildHttpRequest(const dwosrv::HttpRequest &request, dwosrv::String &text);
    // Fills response from an HTTP/1.1 response text; response.result is 0 or
    // -3 (then the other fields hold what was read so far).
    static int32_t ParseHttpResponse(const void *text, uint64_t length, dwosrv::HttpResponse &response);

private:
    bool IsChannelOpen() const { return m_channel->Handle() != nullptr; }
    bool OpenChannel();
    // The result for a channel that cannot be reached.
    int32_t ChannelFailure() const;
    void UseChannelSessionToken();
    // One request carried to the processor with the owner's token.
    int32_t Carry(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response);
    // While the owner uses the channel's token: the channel's current one
    // when it has changed (true), else false.
    bool TakeNewChannelToken();

    dwosrv::KvarChannel m_ownHolder;
    dwosrv::KvarChannel *m_channel;
    bool m_sessionTokenTried = false;
    bool m_usingChannelToken = false;
};

} // namespace redfish
