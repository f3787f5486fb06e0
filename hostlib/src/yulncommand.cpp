/*
 * Runs one request and response exchange over a channel, in two buffers that the caller supplies
 * and the object only points to. The constructor zeroes both and fills the request header, the Put
 * methods add fields low byte first, and Execute sends the request, may reset and retry once, and
 * judges the answer. The outcome is kept as two numbers: a transaction status for the exchange
 * itself and a command status taken from the answer. The response can be read until the next send
 * clears it.
 */
#include "dwosrv/yulncommand.h"

#include "dwosrv/debuglog.h"

namespace YULN {

namespace {

// Results after which a reset would not help: the processor answered, refused
// access, or there is no device at all.
bool worthResetting(int result)
{
    return result != 0 && result != 8 && result != 13 && result != 19;
}

constexpr uint32_t kStatusOffset = 8;
constexpr int kResetVerifySeconds = 60;

} // namespace

COMMAND::COMMAND(dwosrv::KvarChannel *holder, const Layout &layout, uint8_t *request,
                 uint8_t *response)
    : m_channel(holder), m_responseCapacity(layout.responseCapacity), m_request(request),
      m_response(response), m_transactionStatus(84), m_commandStatus(0),
      m_defaultTimeoutMs(layout.defaultTimeoutMs), m_statusInResponse(layout.statusInResponse),
      m_autoReset(layout.autoReset)
{
    std::memset(m_request, 0, layout.requestBytes);
    KVARHDR *header = reinterpret_cast<KVARHDR *>(m_request);
    header->Length = layout.requestBytes;
    header->Sequence = 0;
    header->Command = layout.command;
    header->Service = 0;
    header->Flags = 0;
    std::memset(m_response, 0, size_t(m_responseCapacity));
}

uint16_t COMMAND::NextSequence()
{
    // One counter for every command, kept by the holder that stamps it.
    return dwosrv::KvarChannel::NextSequence();
}

void COMMAND::ClearPayload()
{
    // Only the low 14 bits of Length count as the size. The test keeps the header intact and stops
    // the unsigned subtraction from wrapping when the length is below the header size.
    const uint32_t length = reinterpret_cast<const KVARHDR *>(m_request)->Length & 0x3FFF;
    if (length > sizeof(KVARHDR))
        std::memset(m_request + sizeof(KVARHDR), 0, length - sizeof(KVARHDR));
}

uint32_t COMMAND::ResponseLength() const
{
    return reinterpret_cast<const KVARHDR *>(m_response)->Length & 0x3FFF;
}

void COMMAND::ProcessResponse()
{
    if (m_statusInResponse)
        m_commandStatus = GetResponse32(kStatusOffset);
}

void COMMAND::PutRequest32(uint32_t offset, uint32_t value)
{
    // 0x11223344 is stored as the bytes 44 33 22 11, whatever the byte order of the host.
    for (int i = 0; i < 4; ++i)
        m_request[offset + i] = uint8_t(value >> (8 * i));
}

void COMMAND::PutRequest16(uint32_t offset, uint16_t value)
{
    m_request[offset] = uint8_t(value);
    m_request[offset + 1] = uint8_t(value >> 8);
}

void COMMAND::PutRequestText(uint32_t offset, uint32_t fieldSize, const char *text)
{
    // Clearing first removes the rest of a longer earlier name and turns a null text into an empty
    // field. With fieldSize 4, "abcdef" is stored as "abc" and a NUL.
    std::memset(m_request + offset, 0, fieldSize);
    if (!text || fieldSize == 0)
        return;
    // Longer names are cut; the field always ends with a NUL.
    const size_t length = strnlen(text, fieldSize - 1);
    std::memcpy(m_request + offset, text, length);
}

void COMMAND::PutRequestBytes(uint32_t offset, const void *bytes, uint32_t count)
{
    if (count > 0)
        std::memcpy(m_request + offset, bytes, count);
}

uint32_t COMMAND::GetResponse32(uint32_t offset) const
{
    // A field beyond the buffer reads as 0, which looks the same as a real 0. Execute therefore
    // checks the response length before it accepts a status.
    if (offset + 4 > uint32_t(m_responseCapacity))
        return 0;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | m_response[offset + i];
    return value;
}

uint8_t COMMAND::GetResponse8(uint32_t offset) const
{
    return offset < uint32_t(m_responseCapacity) ? m_response[offset] : 0;
}

int COMMAND::Send(dwosrv::KvarChannel *holder, int timeoutMs)
{
    // A stale answer from an earlier execution must never be read as this one's.
    std::memset(m_response, 0, size_t(m_responseCapacity));
    return holder->Exchange(m_request, m_response, uint32_t(m_responseCapacity), timeoutMs);
}

bool COMMAND::Execute(int timeoutMs)
{
    return Execute(m_channel, timeoutMs);
}

bool COMMAND::Execute(dwosrv::KvarChannel *holder, int timeoutMs)
{
    // Cleared ahead of the early returns, so a refused call does not show the command status of an
    // earlier one.
    m_commandStatus = 0;
    if (!holder || !m_request || !m_response || timeoutMs < 0 ||
        m_responseCapacity < int(sizeof(KVARHDR))) {
        m_transactionStatus = 22;
        return false;
    }
    if (!holder->Handle()) {
        m_transactionStatus = 84;
        return false;
    }
    // A timeout of 0 selects the layout's default. The retry after a reset uses that default even
    // when the caller gave another value.
    int result = Send(holder, timeoutMs ? timeoutMs : m_defaultTimeoutMs);
    if (worthResetting(result) && m_autoReset) {
        // The holder keeps the result of the reset. If the reset fails, the transaction status
        // stays that of the first send.
        const int reset = KvarResetAndVerify(holder->Handle(), kResetVerifySeconds);
        holder->SetLastStatus(reset);
        if (reset == 0)
            result = Send(holder, m_defaultTimeoutMs);
    }
    m_transactionStatus = result;
    if (result != 0)
        return false;
    // A status that the response is too short to carry is a broken answer,
    // not an accepted command.
    if (m_statusInResponse && ResponseLength() < kStatusOffset + 4) {
        m_transactionStatus = 71;
        return false;
    }
    ProcessResponse();
    return m_commandStatus == 0;
}

void COMMAND::LogFailure(const char *operation) const
{
    // Execute reads a command status only after a successful transaction, so the transaction
    // status is looked at first. The cast through 32 bits prints -1 as 4294967295 instead of a
    // 64-bit number.
    if (m_transactionStatus != 0 || m_commandStatus == 0)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: %s failed (%lu)\n", operation, "Transaction",
                     static_cast<unsigned long>(static_cast<uint32_t>(m_transactionStatus)));
    else
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: %s failed (%lu)\n", operation, "Command",
                     static_cast<unsigned long>(m_commandStatus));
}

} // namespace YULN
