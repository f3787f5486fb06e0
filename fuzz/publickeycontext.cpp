// Certificates, PKCS#12 files and peer points come from the management
// processor and from credential files; the first byte picks the importer.
#include "dwosrv/crypto.h"
#include "dwosrv/ecdh.h"
#include "dwosrv/publickeycontext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace dwosrv::crypto;

namespace {

// Sends each input through one of three paths. The first two import a certificate or a PKCS#12
// file and, on a zero result, pass the context here to exercise its queries; the third runs a
// P-384 key agreement with the input as peer key. Results of the queries are ignored, so only a
// crash or sanitizer report shows a problem.
void useCertificate(const PublicKeyContext &context)
{
    uint32_t kind = 0, digest = 0;
    context.SignatureAlgorithm(&kind, &digest);
    context.KeyType();
    context.IsSelfSigned();
    context.IsDefaultCertificate();
    unsigned char der[16384];
    size_t length = sizeof der;
    context.ExportCertificate(der, &length);
    unsigned char digestBytes[32] = {}, signature[1024] = {};
    context.VerifyMsgDigest(kAlgSha256, digestBytes, sizeof digestBytes, signature, context.OutputSize());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A function-local static, so initialization runs once, on the first input.
    static const bool ready = Initialize() == 0;
    if (!ready)
        abort();
    if (size < 1)
        return 0;
    const uint8_t *body = data + 1;
    size_t length = size - 1;
    // A first byte of 4 gives 4 % 3 = 1, the PKCS#12 import.
    switch (data[0] % 3) {
    case 0: {
        PublicKeyContext context;
        if (context.ImportCertificate(body, length) == 0)
            useCertificate(context);
        break;
    }
    case 1: {
        PublicKeyContext context;
        if (context.ImportPFX(body, length, "pw") == 0)
            useCertificate(context);
        break;
    }
    default: {
        ECDH ecdh;
        if (ecdh.SetCurve(kAlgEcP384) == 0 && ecdh.GenerateKey() == 0 && ecdh.SetPeerKey(body, length) == 0)
            ecdh.ComputeSecret();
        break;
    }
    }
    return 0;
}
