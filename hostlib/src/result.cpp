/*
 * Turns result codes into text and operating system errors into result codes. Codes are zero or
 * negative, and the negated code is the index into a table of texts. The errno conversion is a
 * separate mapping, and neither function keeps state.
 */
#include "dwosrv/result.h"

#include <cerrno>

namespace dwosrv {

namespace {
// The position is the contract: code -8 reads entry 8, "Access denied.", so inserting a text in
// the middle shifts the meaning of the codes after it.
const char *const kErrorTexts[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
};
// Signed, because negating an unsigned size would wrap and break the range test; with 35 texts,
// codes -34 to 0 pass.
constexpr int32_t kTextCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
} // namespace

const char *GetErrorText(int32_t code)
{
    // Negating INT32_MIN would overflow; the range test comes first.
    if (code > 0 || code <= -kTextCount)
        return "UNKNOWN";
    return kErrorTexts[-code];
}

// Expects a positive errno. Unlisted values, negative ones included, fall to the cannot-connect
// result.
int32_t ErrnoToResult(int errorNumber)
{
    switch (errorNumber) {
    case 0:
        return kResultOk;
    case ENOEXEC:
    case EAGAIN:
    case EBUSY:
    case EPIPE:
    case ETIMEDOUT:
        return kResultIoError;
    case EACCES:
        return kResultAccessDenied;
    case ENODEV:
        return kResultDriverNotInstalled;
    case EINVAL:
    case ERANGE:
        return kResultInvalidParameter;
    case EPROTO:
        return kResultInvalidDataFormat;
    case EOPNOTSUPP:
        return kResultNotSupported;
    default:
        return kResultCannotConnect;
    }
}

} // namespace dwosrv
