#pragma once
// Channel security: what the Kvar channel asks of it (whether the processor
// supports it, the per-channel steps) and the library's security interface
// (credentials, security state, privilege bits).

#include "dwosrv/credentials.h"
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
// 1 required (state above 3), 0 optional or not supported, -1 unknown.
int KvarIsSecurityRequired();
// 0 unknown generation, 1 no security, 2 offered, 3 required.
int KvarGetSecurityMode();

// Credentials the logins of every secured channel use from now on; errno-style.
int KvarUseCredentials(const dwosrv::Credentials *credentials);
int KvarLoadCredentials(dwosrv::Credentials *credentials, const char *path);
int KvarSaveCredentials(const dwosrv::Credentials *credentials, const char *path);
int KvarClearCredentials(dwosrv::Credentials *credentials);
// Non-zero when no credentials are needed (security off, an older processor,
// or credentials already stored).
int KvarCredentialsNotNeeded();
// 0 when a type-1 channel logs in and its GetFenloxInfo is answered; 13 when refused.
int KvarVerifyCredentials();
// The logged-in user's privilege bits (checks the credentials first when none are known).
int KvarGetUserPrivileges(uint32_t *privileges);
// The generation learnt by the last status query (0 while unknown).
int KvarSec_Generation();

int KvarSec_CreateContext(HCHANNEL channel, KvarSecContext **context);
void KvarSec_CloseContext(HCHANNEL channel, KvarSecContext *context);
// Ends the session of a channel still usable for an exchange (before it is closed).
int KvarSec_Logout(HCHANNEL channel, KvarSecContext *context);
int KvarSec_NegotiateEncryption(HCHANNEL channel, KvarSecContext *context);
int KvarSec_Authenticate(HCHANNEL channel, KvarSecContext *context);
bool KvarSec_MustProtect(const KVARHDR *header);
int KvarSec_PrepareSendPacket(KvarSecContext *context, const void *plain, void *wire,
                              uint32_t wireCapacity);
int KvarSec_ProcessRecvPacket(KvarSecContext *context, const void *wire, uint32_t wireLength,
                              void *plain, uint32_t plainCapacity, uint32_t *plainLength);
int KvarSec_GetSessionKey(KvarSecContext *context, void *buffer, uint32_t length);
// True once the session can no longer be trusted (an unprotected answer where
// a protected one belongs, or two tag failures in a row): the channel must
// negotiate afresh.
bool KvarSec_SessionBroken(const KvarSecContext *context);

// The session a negotiation agreed on: the 32-byte AES-256-GCM key and the
// 12-byte send and receive nonces. EACCES when the two nonces are equal (a
// packet reflected back to us would then decrypt).
int KvarSec_InstallSessionKey(KvarSecContext *context, const void *key, const void *sendNonce,
                              const void *receiveNonce);
// The 32-byte token a login returned; sent at the end of every protected packet.
void KvarSec_SetSessionToken(KvarSecContext *context, const void *token);
