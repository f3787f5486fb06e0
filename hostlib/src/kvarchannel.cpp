/*
 * Wraps a Kvar channel handle, closing it only when owned, and writes a sequence number into each
 * non-null request before the exchange.
 */
#include "dwosrv/kvarchannel.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace dwosrv {

namespace {
// Shared by all channels, so numbering continues across them.
std::atomic<uint32_t> g_sequence{0};
}

KvarChannel::~KvarChannel()
{
    if (m_owned && m_channel)
        KvarClose(m_channel);
}

int KvarChannel::Open(int type)
{
    if (m_owned && m_channel)
        KvarClose(m_channel);
    m_channel = nullptr;
    m_status = KvarCreate(&m_channel, type);
    m_owned = true;
    return m_status;
}

int KvarChannel::Close()
{
    if (!m_channel) {
        m_status = 0;
        return 0;
    }
    // A handle that is not owned stays attached; only the status changes.
    if (!m_owned) {
        m_status = EOPNOTSUPP;
        return m_status;
    }
    m_status = KvarClose(m_channel);
    m_channel = nullptr;
    m_owned = false;
    return m_status;
}

int KvarChannel::Exchange(void *request, void *response, uint32_t responseBufferLength,
                          int32_t recvTimeoutMs)
{
    if (request) {
        const uint16_t sequence = NextSequence();
        // Overwrites bytes 2 and 3 in host byte order, so the request must be writable and hold at
        // least four bytes.
        std::memcpy(static_cast<uint8_t *>(request) + 2, &sequence, sizeof sequence);
    }
    m_status = KvarPacketExchange(m_channel, request, response, responseBufferLength, recvTimeoutMs);
    return m_status;
}

uint16_t KvarChannel::NextSequence()
{
    // 65534 usable values in a cycle: 1 .. 0xFFFE.
    const uint32_t n = g_sequence.fetch_add(1, std::memory_order_relaxed);
    // n = 65533 gives 0xFFFE and n = 65534 returns to 1, so 0 and 0xFFFF never occur.
    return uint16_t(n % 0xFFFE + 1);
}

} // namespace dwosrv
