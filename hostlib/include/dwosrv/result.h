#pragma once
// Result codes of the library's classes: 0 success, a negative code otherwise.

#include <cstdint>

namespace dwosrv {

enum ResultCode : int32_t {
    kResultOk = 0,
    kResultGeneralFailure = -1,
    kResultInvalidParameter = -2,
    kResultInvalidDataFormat = -3,
    kResultNotSupported = -4,
    kResultDriverNotInstalled = -5,
    kResultInvalidServerName = -6,
    kResultCannotConnect = -7,
    kResultAccessDenied = -8,
    kResultNeedCertificateCredentials = -9,
    kResultNeedSmartCardCredentials = -10,
    kResultNotConnected = -11,
    kResultHttpErrorStatus = -12,
    kResultIoError = -13,
    kResultMissingParameter = -14,
    kResultConflictingOptions = -15,
    kResultInvalidData = -16,
    kResultInvalidSize = -17,
    kResultBufferTooSmall = -18,
    kResultInvalidAlgorithm = -19,
    kResultInvalidOperation = -20,
    kResultIncorrectGcmTag = -21,
    kResultIncorrectSignature = -22,
    kResultIncorrectPassword = -23,
    kResultKeyMismatch = -24,
    kResultSelfSignedCertificate = -25,
    kResultDefaultCertificate = -26,
    kResultCaChainInvalid = -27,
    kResultCertificateExpired = -28,
    kResultCertificateRevoked = -29,
    kResultTimedOut = -30,
    kResultCanceled = -31,
    kResultNoPrivateKey = -32,
    kResultNotFound = -33,
    kResultEndOfFile = -34,
};

// The fixed text of a code; "UNKNOWN" for anything outside 0..-34.
const char *GetErrorText(int32_t code);

// Maps an errno value as the channel layer reports it to a result code.
int32_t ErrnoToResult(int errorNumber);

} // namespace dwosrv
