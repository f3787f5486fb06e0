#pragma once
// Holder of one Kvar channel for the YULN commands and the processor
// services: the handle, the last status and whether the holder owns it.

#include "dwosrv/kvar.h"

#include <cstdint>

namespace dwosrv {

class KvarChannel
{
public:
    KvarChannel() = default;
    // Takes a handle without owning it: Close leaves it alone.
    explicit KvarChannel(HCHANNEL channel) : m_channel(channel) {}
    ~KvarChannel();
    KvarChannel(const KvarChannel &) = delete;
    KvarChannel &operator=(const KvarChannel &) = delete;

    // KvarCreate of that type; owned from now on, even when creation failed.
    int Open(int type = KVAR_CHANNEL_COMMANDS);
    int Close();
    // Puts the next YULN sequence number into the request, then exchanges.
    int Exchange(void *request, void *response, uint32_t responseBufferLength,
                 int32_t recvTimeoutMs);

    HCHANNEL Handle() const { return m_channel; }
    int LastStatus() const { return m_status; }
    // The commands keep the status of a reset or restore it after clean-up.
    void SetLastStatus(int status) { m_status = status; }
    bool IsOwned() const { return m_owned; }

    // The process-wide YULN sequence counter: ..., 0xFFFE, 1, 2, ...;
    // 0 and 0xFFFF are never handed out.
    static uint16_t NextSequence();

private:
    HCHANNEL m_channel = nullptr;
    int m_status = 0;
    bool m_owned = false;
};

} // namespace dwosrv
