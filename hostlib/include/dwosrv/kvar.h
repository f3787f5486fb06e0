#pragma once
// The Kvar channel: packet transport to the management processor over the
// device layer, with sequence checks, error packets, busy retries, time-outs
// and channel resets. Entry points return errno values (0 success).

#include <cstdint>

typedef struct KvarChannelObject *HCHANNEL;

#pragma pack(push, 1)
// The 8-byte header of every packet, little-endian.
struct KVARHDR
{
    uint16_t Length; // bits 0-13: bytes including the header
    uint16_t Sequence;
    uint16_t Command;
    uint8_t Service;
    uint8_t Flags;
};
#pragma pack(pop)
static_assert(sizeof(KVARHDR) == 8, "KVARHDR is 8 bytes");

constexpr uint16_t KVAR_LENGTH_MASK = 0x3FFF;
constexpr uint32_t KVAR_MAX_PACKET = 4096;
constexpr uint16_t KVAR_ERROR_COMMAND = 0xFFFF;
constexpr uint32_t KVAR_ERROR_ACCESS_DENIED = 0xFFFF0004u;
constexpr uint8_t KVAR_SERVICE_YULN = 0;
constexpr uint8_t KVAR_SERVICE_BLACKBOX = 17;
constexpr uint8_t KVAR_FLAG_PROTECTED = 0x01;

// Sequence numbers of the library's own exchanges.
constexpr uint16_t KVAR_SEQ_STATUS = 0xFF01;
constexpr uint16_t KVAR_SEQ_CREDENTIAL_CHECK = 0xFF02;
constexpr uint16_t KVAR_SEQ_GET_CERTIFICATE = 0xFF03;
constexpr uint16_t KVAR_SEQ_KEY_AGREEMENT = 0xFF04;
constexpr uint16_t KVAR_SEQ_LOGIN = 0xFF05;
constexpr uint16_t KVAR_SEQ_LOGOUT = 0xFF06;
constexpr uint16_t KVAR_SEQ_LOGIN_CERT = 0xFF07;
constexpr uint16_t KVAR_SEQ_PING = 0xFFEE;
constexpr uint16_t KVAR_CMD_PING = 0x0FFF;

// Channel types the library uses.
enum : int {
    KVAR_CHANNEL_COMMANDS = 0,   // commands and the blackbox
    KVAR_CHANNEL_CREDENTIALS = 1,
    KVAR_CHANNEL_STATUS = 8,     // the security status query; never secured
};

typedef int (*KVAR_INIT_CALLBACK)(HCHANNEL channel, void *userData);

int KvarInitialize(void *context);
int KvarTerminate();
int KvarCreate(HCHANNEL *channel, int type);
int KvarCreateDefault(HCHANNEL *channel);
int KvarClose(HCHANNEL channel);
int KvarNeedsReset(HCHANNEL channel);
int KvarReset(HCHANNEL channel, int force);
int KvarResetIfNeeded(HCHANNEL channel);
// recvTimeoutMs 0 means the channel's receive time-out.
int KvarPacketExchange(HCHANNEL channel, const void *request, void *response,
                       uint32_t responseBufferLength, int32_t recvTimeoutMs);
int KvarPacketExchangeDefault(HCHANNEL channel, const void *request, void *response,
                              uint32_t responseBufferLength);
int KvarPing(HCHANNEL channel);
// seconds 0 means 60.
int KvarResetAndVerify(HCHANNEL channel, int seconds);
int KvarSend(HCHANNEL channel, const void *packet);
int KvarRecv(HCHANNEL channel, void *packet, uint32_t packetBufferLength, int32_t recvTimeoutMs);
int KvarGetSessionKey(HCHANNEL channel, void *keyBuffer, uint32_t *keyBufferLength);

int KvarGetDefaultRecvTimeout(int32_t *ms);
int KvarSetDefaultRecvTimeout(int32_t ms);
int KvarGetRecvTimeout(HCHANNEL channel, int32_t *ms);
int KvarSetRecvTimeout(HCHANNEL channel, int32_t ms);
int KvarGetAutoReset(HCHANNEL channel, int *enabled);
int KvarSetAutoReset(HCHANNEL channel, int enabled);
int KvarSetAbortEvent(HCHANNEL channel, intptr_t value);
int KvarSetInitCallback(HCHANNEL channel, KVAR_INIT_CALLBACK callback, void *userData);

// 1 when the channel will protect its packets, 0 when not; 22 or 84 as the
// other entry points.
int KvarIsChannelSecured(HCHANNEL channel);
// The device node a prepared channel holds, -1 while none.
int KvarGetChannelIndex(HCHANNEL channel);
