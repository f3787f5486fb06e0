#pragma once
// The caller's credentials as one fixed record, the library's processed form
// of them, credential switches taken out of an argument list, and the
// credential file.

#include <cstdint>

namespace dwosrv {

namespace crypto {
class PublicKeyContext;
}

enum CredentialType : int32_t {
    kCredentialDefault = 0, // treated as None
    kCredentialNone = 1,
    kCredentialSystemService = 2, // not supported
    kCredentialStored = 3,        // not supported
    kCredentialUserPassword = 4,
    kCredentialEncodedUserPassword = 5, // both texts in the encoded form of credentialtext.h
    kCredentialCertificate = 6,
    kCredentialSmartCard = 7,
    kCredentialPublicKey = 8,
    kCredentialSessionToken = 9,
};

constexpr uint32_t kMaxSessionToken = 96;

// 128 bytes, zero-filled by the caller and then filled by type.
struct Credentials
{
    int32_t type;
    uint32_t tokenLength; // type 9
    union {
        struct
        {
            const char *userName;
            const char *password;
        } user; // types 4 and 5
        struct
        {
            const char *namedCertificate;
            const char *pfxFile;
            const char *certificateFile;
            const char *privateKeyFile;
            const char *keyPassword;
            int32_t keyPasswordEncoded;
            const void *pfxData;
            uint64_t pfxSize;
            const void *certificateData;
            uint64_t certificateSize;
            const void *privateKeyData;
            uint64_t privateKeySize;
        } certificate; // type 6
        struct
        {
            crypto::PublicKeyContext *context; // the caller's
        } publicKey;   // type 8
        char tokenText[120]; // type 9, zero-terminated
    };
};
static_assert(sizeof(Credentials) == 128, "the credential record is 128 bytes");

// The library's internal form; zero when empty.
struct ProcessedCredentials
{
    int32_t type; // 1, 2 or 3 (refused), 5, 8 or 9
    uint32_t tokenLength;
    union {
        struct
        {
            char *userName; // encoded, owned
            char *password; // encoded, owned; null for an empty password
        } user;
        struct
        {
            crypto::PublicKeyContext *context;
            int32_t notOwned; // set when the context is the caller's
        } publicKey;
        char tokenText[120];
    };

    // Frees what the record holds and zero-fills it.
    void Release();
};
static_assert(sizeof(ProcessedCredentials) == 128, "the processed record is 128 bytes");

// Frees the texts of a record that ParseCredentials or LoadCredentialsFromFile
// filled (they own copies) and zero-fills it.
void ReleaseCredentials(Credentials &credentials);

// ParseCredentials flags: each switches a form of the switches off.
enum ParseCredentialsFlags : uint32_t {
    kParseNoSingleDash = 0x1,
    kParseNoShortUserPassword = 0x2, // "U" and "P"
    kParseNoUser = 0x4,
    kParseNoPw = 0x8,
    kParseNoCert = 0x10,
    kParseNoKey = 0x20,
    kParseNoPfx = 0x40,
    kParseNoNc = 0x80,
    kParseNoKp = 0x100,
    kParseNoCac = 0x200,
    kParseNoSt = 0x400,
    kParseNoC = 0x800,
    kParseNoEnc = 0x1000,
    kParseNoNosec = 0x2000,
};

} // namespace dwosrv

int32_t ProcessCredentials(const dwosrv::Credentials *credentials, dwosrv::ProcessedCredentials *processed);
// Takes credential switches out of argv; on success *argv is a new vector
// (free it with dwosrv::FreeMemory) holding the other arguments, and the values
// of secrets are overwritten with X in the caller's argument texts.
int32_t ParseCredentials(dwosrv::Credentials *credentials, int *argc, char ***argv, uint32_t flags);
int32_t LoadCredentialsFromFile(dwosrv::Credentials *credentials, const char *path);
int32_t SaveCredentialsToFile(const dwosrv::Credentials *credentials, const char *path);
