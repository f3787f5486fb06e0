#pragma once
// What the Kvar channel asks of channel security: whether the processor
// supports it, and the per-channel steps. Until the secured channel exists,
// every channel runs unprotected: negotiation answers "not required".

#include "dwosrv/kvar.h"

struct KvarSecContext;

int KvarSec_Initialize();
void KvarSec_Terminate();
// 1 supported, 0 not, -1 not known yet; never asks the processor.
int KvarSec_SupportWithoutQuery();
// 1 supported, 0 not, -1 unknown after a failed status query.
int KvarIsSecuritySupported();
int KvarDisableSecurity();
int KvarEnableSecurity();
// The generation learnt by the last status query (0 while unknown).
int KvarSec_Generation();

int KvarSec_CreateContext(HCHANNEL channel, KvarSecContext **context);
void KvarSec_CloseContext(HCHANNEL channel, KvarSecContext *context);
int KvarSec_NegotiateEncryption(HCHANNEL channel, KvarSecContext *context);
int KvarSec_Authenticate(HCHANNEL channel, KvarSecContext *context);
bool KvarSec_MustProtect(const KVARHDR *header);
int KvarSec_PrepareSendPacket(KvarSecContext *context, const void *plain, void *wire,
                              uint32_t wireCapacity);
int KvarSec_ProcessRecvPacket(KvarSecContext *context, const void *wire, uint32_t wireLength,
                              void *plain, uint32_t plainCapacity, uint32_t *plainLength);
int KvarSec_GetSessionKey(KvarSecContext *context, void *buffer, uint32_t length);

// The session a negotiation agreed on: the 32-byte AES-256-GCM key and the
// 12-byte send and receive nonces. EACCES when the two nonces are equal (a
// packet reflected back to us would then decrypt).
int KvarSec_InstallSessionKey(KvarSecContext *context, const void *key, const void *sendNonce,
                              const void *receiveNonce);
// The 32-byte token a login returned; sent at the end of every protected packet.
void KvarSec_SetSessionToken(KvarSecContext *context, const void *token);
