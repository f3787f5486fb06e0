#pragma once
// YULN commands: one request/response exchange with the processor's command
// service (service 0) over a Kvar channel holder. A command object holds its
// request packet and its response buffer; Execute sends it, recovers a broken
// channel once where the command allows it, and leaves two statuses: the
// transaction status (did the exchange work, errno-style) and the command
// status (did the processor accept it).

#include <cstdint>
#include <cstring>

#include "dwosrv/kvarchannel.h"

namespace YULN {

class COMMAND
{
public:
    virtual ~COMMAND() = default;
    COMMAND(const COMMAND &) = delete;
    COMMAND &operator=(const COMMAND &) = delete;

    // Copies the command status out of the response when the command carries one.
    virtual void ProcessResponse();

    // timeoutMs 0 means the command's default time-out.
    bool Execute(int timeoutMs = 0);
    bool Execute(dwosrv::KvarChannel *holder, int timeoutMs = 0);

    // "<operation>: Transaction|Command failed (<status>)" at error level.
    void LogFailure(const char *operation) const;

    // Zero-fills the request after its header.
    void ClearPayload();

    // The process-wide YULN sequence counter; never hands out 0 or 0xFFFF.
    static uint16_t NextSequence();

    int TransactionStatus() const { return m_transactionStatus; }
    uint32_t CommandStatus() const { return m_commandStatus; }
    dwosrv::KvarChannel *Channel() const { return m_channel; }

    // The response's length field: how many bytes the processor sent (the
    // channel has checked it against the bytes received and the capacity).
    uint32_t ResponseLength() const;
    uint8_t *Request() { return m_request; }
    const uint8_t *Response() const { return m_response; }

    // Little-endian fields of the request and the response.
    void PutRequest32(uint32_t offset, uint32_t value);
    void PutRequest16(uint32_t offset, uint16_t value);
    void PutRequestText(uint32_t offset, uint32_t fieldSize, const char *text);
    void PutRequestBytes(uint32_t offset, const void *bytes, uint32_t count);
    uint32_t GetResponse32(uint32_t offset) const;
    uint8_t GetResponse8(uint32_t offset) const;

protected:
    struct Layout
    {
        uint16_t command;
        uint16_t requestBytes;
        int responseCapacity;
        int defaultTimeoutMs; // 0: the channel's
        bool statusInResponse;
        bool autoReset;
    };

    COMMAND(dwosrv::KvarChannel *holder, const Layout &layout, uint8_t *request, uint8_t *response);

    dwosrv::KvarChannel *m_channel;
    int m_responseCapacity;
    uint8_t *m_request;
    uint8_t *m_response;
    int m_transactionStatus;
    uint32_t m_commandStatus;
    int m_defaultTimeoutMs;
    bool m_statusInResponse;
    bool m_autoReset;

private:
    int Send(dwosrv::KvarChannel *holder, int timeoutMs);
};

// A command whose request and response live inside the object.
template <uint16_t Command, uint16_t RequestBytes, int ResponseCapacity, int DefaultTimeoutMs,
          bool AutoReset>
class FixedCommand : public COMMAND
{
public:
    static constexpr uint16_t kCommand = Command;
    static constexpr uint16_t kRequestBytes = RequestBytes;
    static constexpr int kResponseCapacity = ResponseCapacity;

    explicit FixedCommand(dwosrv::KvarChannel *holder = nullptr)
        : COMMAND(holder,
                  Layout{Command, RequestBytes, ResponseCapacity, DefaultTimeoutMs, true, AutoReset},
                  m_requestBytes, m_responseBytes)
    {
    }

private:
    alignas(8) uint8_t m_requestBytes[RequestBytes];
    alignas(8) uint8_t m_responseBytes[ResponseCapacity];
};

namespace CMD {

class BLOB : public FixedCommand<284, 4016, 4096, 30000, true>
{
public:
    using FixedCommand::FixedCommand;
};

class LegacyBLOB : public FixedCommand<264, 80, 4096, 30000, true>
{
public:
    using FixedCommand::FixedCommand;
};

// Never retried after a channel fault: a repeated chunk request would move
// the processor's transfer on.
class GetOEM : public FixedCommand<297, 152, 2088, 0, false>
{
public:
    using FixedCommand::FixedCommand;
};

class GetStatus : public FixedCommand<2, 8, 100, 0, true>
{
public:
    using FixedCommand::FixedCommand;
};

class LegacyFlash : public FixedCommand<80, 12, 189, 0, true>
{
public:
    using FixedCommand::FixedCommand;
};

class GetFenloxInfo : public FixedCommand<292, 8, 24, 0, true>
{
public:
    using FixedCommand::FixedCommand;
};

} // namespace CMD
} // namespace YULN
