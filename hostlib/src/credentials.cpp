/*
 * Prepares login credentials for use and keeps a user name and password in a text file.
 * ProcessCredentials chooses by the record's type, checks or imports what it needs and fills a
 * ProcessedCredentials, which Release later frees and wipes. Loading and saving work on the
 * unprocessed Credentials record; a saved file holds the encoded form, and a loaded record can
 * then go to ProcessCredentials. The type decides which members are valid and who frees them, so
 * it must be set along with them.
 */
#include "dwosrv/credentials.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "dwosrv/credentialtext.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/fileutils.h"
#include "dwosrv/memory.h"
#include "dwosrv/publickeycontext.h"
#include "dwosrv/result.h"

using namespace dwosrv;

namespace {

// Replaces a text the record owns with a copy of value.
void ReplaceSecret(const char *&field, const char *value)
{
    // Freeing the old text first means that a directive given twice in the file leaves the last
    // value and no leak. The value must therefore not point into the field it replaces.
    FreeCredentialText(const_cast<char *>(field));
    field = StrDup(value);
}

// Narrows the import results to those callers of ProcessCredentials get for a certificate.
// Anything unlisted becomes access denied, so an unreadable file, kResultIoError, is reported that
// way too.
int32_t CertificateResult(int32_t result)
{
    switch (result) {
    case kResultOk:
        return kResultOk;
    case kResultInvalidParameter:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Invalid certificate parameters\n");
        return kResultInvalidParameter;
    case kResultNotSupported:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Unsupported certificate options\n");
        return kResultNotSupported;
    default:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Failed to use certificate\n");
        return kResultAccessDenied;
    }
}

// Reads a whole file; the bytes are wiped before they are freed, as they may
// hold a private key.
class SecretFile
{
public:
    // The body runs before m_buffer's own destructor, so the block still exists when it is wiped.
    ~SecretFile() { ZeroMemory(m_buffer.Data(), size_t(m_buffer.Length())); }
    bool Read(const char *path) { return path && ReadFileToBuffer(m_buffer, "rb", path); }
    const uint8_t *Data() const { return m_buffer.Data(); }
    size_t Length() const { return size_t(m_buffer.Length()); }

private:
    Buffer m_buffer;
};

int32_t ImportPair(crypto::PublicKeyContext &context, const void *certificate, size_t certificateSize,
                   const void *key, size_t keySize, const char *password)
{
    const int32_t result = context.ImportCertificate(certificate, certificateSize);
    // The key is imported only after its certificate was accepted.
    return result != kResultOk ? result : context.ImportPrivateKey(key, keySize, password);
}

// The first form that is set wins, in the order tested here: a named certificate, a PFX file, PFX
// data, two files, two data blocks. The others are ignored without a message. A pair counts only
// when both halves are set, so a certificate file without a key file falls through to the data
// pair.
int32_t ImportCertificateOption(const Credentials &in, crypto::PublicKeyContext &context)
{
    const auto &c = in.certificate;
    if (c.namedCertificate)
        return context.ImportNamedCertificate(c.namedCertificate);
    if (c.pfxFile) {
        SecretFile pfx;
        if (!pfx.Read(c.pfxFile))
            return kResultIoError;
        return context.ImportPFX(pfx.Data(), pfx.Length(), c.keyPassword);
    }
    if (c.pfxData)
        return context.ImportPFX(c.pfxData, size_t(c.pfxSize), c.keyPassword);
    if (c.certificateFile && c.privateKeyFile) {
        SecretFile certificate, key;
        if (!certificate.Read(c.certificateFile) || !key.Read(c.privateKeyFile))
            return kResultIoError;
        return ImportPair(context, certificate.Data(), certificate.Length(), key.Data(), key.Length(),
                          c.keyPassword);
    }
    if (c.certificateData && c.privateKeyData)
        return ImportPair(context, c.certificateData, size_t(c.certificateSize), c.privateKeyData,
                          size_t(c.privateKeySize), c.keyPassword);
    return kResultInvalidParameter;
}

int32_t ProcessCertificate(const Credentials &in, ProcessedCredentials &out)
{
    // The type and the ownership mark are set before the import, so that Release can delete the
    // context if the import fails.
    out.type = kCredentialPublicKey;
    out.publicKey.context = new crypto::PublicKeyContext;
    out.publicKey.notOwned = 0;
    return CertificateResult(ImportCertificateOption(in, *out.publicKey.context));
}

int32_t ProcessSmartCard(ProcessedCredentials &out)
{
    out.type = kCredentialPublicKey;
    out.publicKey.context = new crypto::PublicKeyContext;
    out.publicKey.notOwned = 0;
    // Unlike a certificate import, this can end by the user cancelling, which keeps its own result
    // so that the caller can tell it from a refusal.
    const int32_t result = out.publicKey.context->UseCardKey();
    switch (result) {
    case kResultOk:
        return kResultOk;
    case kResultNotSupported:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Smart Card credentials aren't supported\n");
        return kResultNotSupported;
    case kResultCanceled:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: User cancel\n");
        return kResultCanceled;
    default:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Failed to use Smart Card credentials\n");
        return kResultAccessDenied;
    }
}

int32_t ProcessUserPassword(const Credentials &in, ProcessedCredentials &out)
{
    // Both pointers are checked before anything is copied or the type is set, so a refusal leaves
    // nothing to free.
    if (!in.user.userName) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
        return kResultInvalidParameter;
    }
    if (!in.user.password) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
        return kResultInvalidParameter;
    }
    out.type = kCredentialEncodedUserPassword;
    // The result is marked encoded either way. Plain texts are encoded here, while encoded ones
    // are only copied, since a second encoding would change them.
    if (in.type == kCredentialUserPassword) {
        out.user.userName = EncodeCredentialText(in.user.userName);
        out.user.password = EncodeCredentialText(in.user.password);
    } else {
        out.user.userName = StrDup(in.user.userName);
        out.user.password = StrDup(in.user.password);
    }
    return kResultOk;
}

} // namespace

void dwosrv::ProcessedCredentials::Release()
{
    if (type == kCredentialUserPassword || type == kCredentialEncodedUserPassword) {
        FreeCredentialText(user.userName);
        FreeCredentialText(user.password);
    } else if (type == kCredentialPublicKey && !publicKey.notOwned) {
        delete publicKey.context;
    }
    ZeroMemory(this, sizeof *this);
}

// Frees the texts by type, so they must be heap copies and not literals or borrowed strings. The
// certificate's data blocks and a public key context aren't freed: only the pointers to them are
// cleared, and the caller stays responsible for them.
void dwosrv::ReleaseCredentials(Credentials &credentials)
{
    if (credentials.type == kCredentialUserPassword || credentials.type == kCredentialEncodedUserPassword) {
        FreeCredentialText(const_cast<char *>(credentials.user.userName));
        FreeCredentialText(const_cast<char *>(credentials.user.password));
    } else if (credentials.type == kCredentialCertificate) {
        auto &c = credentials.certificate;
        FreeMemory(const_cast<char *>(c.namedCertificate));
        FreeMemory(const_cast<char *>(c.pfxFile));
        FreeMemory(const_cast<char *>(c.certificateFile));
        FreeMemory(const_cast<char *>(c.privateKeyFile));
        FreeCredentialText(const_cast<char *>(c.keyPassword));
    }
    ZeroMemory(&credentials, sizeof credentials);
}

int32_t ProcessCredentials(const Credentials *credentials, ProcessedCredentials *processed)
{
    // Clears the target without freeing anything, so a record used before must be released first.
    // The zeroed fields also let Release run on a half-filled record.
    ZeroMemory(processed, sizeof *processed);
    const Credentials &in = *credentials;
    int32_t result = kResultOk;
    switch (in.type) {
    case kCredentialDefault:
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "ProcessCredentials: CredentialType = Default\n");
        processed->type = kCredentialNone;
        return kResultOk;
    case kCredentialNone:
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "ProcessCredentials: CredentialType = None\n");
        processed->type = kCredentialNone;
        return kResultOk;
    case kCredentialSystemService:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: System Service credentials aren't supported\n");
        processed->type = kCredentialSystemService;
        return kResultNotSupported;
    case kCredentialStored:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Stored credentials aren't supported\n");
        processed->type = kCredentialStored;
        return kResultNotSupported;
    case kCredentialUserPassword:
    case kCredentialEncodedUserPassword:
        result = ProcessUserPassword(in, *processed);
        break;
    case kCredentialCertificate:
        result = ProcessCertificate(in, *processed);
        break;
    case kCredentialSmartCard:
        result = ProcessSmartCard(*processed);
        break;
    case kCredentialPublicKey:
        processed->type = kCredentialPublicKey;
        // The context is shared, not copied, so the caller must keep it alive as long as the
        // processed record is in use.
        processed->publicKey.context = in.publicKey.context;
        processed->publicKey.notOwned = 1;
        return kResultOk;
    case kCredentialSessionToken:
        // Copies the record byte for byte, which relies on both types having the same layout for a
        // session token and on the target being at least as large as Credentials.
        std::memcpy(static_cast<void *>(processed), &in, sizeof in);
        return kResultOk;
    default:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "ProcessCredentials: Invalid credential type (%d)\n", int(in.type));
        return kResultInvalidParameter;
    }
    // Only the types that allocate get here. After a failure the record is freed and zeroed, so
    // the caller has nothing to release.
    if (result != kResultOk)
        processed->Release();
    return result;
}

// ---- The credential file ----

int32_t LoadCredentialsFromFile(Credentials *credentials, const char *path)
{
    TextFileReader reader;
    // The file is read before the old record is released, so a file that can't be opened leaves
    // the caller's credentials as they were. From then on the old contents are gone, even if the
    // load fails. The record must be initialised beforehand, because its type decides what is
    // freed.
    if (!ReadTextFile(reader, path)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "LoadCredentialsFromFile: Can't open %s\n", path ? path : "(null)");
        return kResultGeneralFailure;
    }
    ReleaseCredentials(*credentials);
    // A file without a credfmt line is taken as plain text.
    credentials->type = kCredentialUserPassword;
    while (char *line = NextLine(reader)) {
        const char *first = line + std::strspn(line, " \t\v\f");
        if (*first == 0 || *first == '#' || *first == ';')
            continue;
        char *name = nullptr, *value = nullptr;
        if (!SplitNameValue(line, name, value, '='))
            continue;
        // Only sets the type and doesn't convert the values, so the line may stand before or after
        // the user and password lines. An unknown format is logged and leaves the type as it was.
        if (strcasecmp(name, "credfmt") == 0) {
            if (strcasecmp(value, "plain") == 0)
                credentials->type = kCredentialUserPassword;
            else if (strcasecmp(value, "encoded") == 0)
                credentials->type = kCredentialEncodedUserPassword;
            else
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "LoadCredentialsFromFile: Invalid credential format\n");
        } else if (strcasecmp(name, "user") == 0) {
            ReplaceSecret(credentials->user.userName, value);
        } else if (strcasecmp(name, "password") == 0) {
            ReplaceSecret(credentials->user.password, value);
        } else {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "LoadCredentialsFromFile: Invalid directive\n");
        }
    }
    // The file's text held the password.
    ZeroMemory(reader.m_data, size_t(reader.m_end - reader.m_data));
    // Both directives are required. If one is missing, the other is freed too, and the caller gets
    // a cleared record.
    if (!credentials->user.userName || !credentials->user.password) {
        ReleaseCredentials(*credentials);
        return kResultInvalidData;
    }
    return kResultOk;
}

namespace {

bool WriteAll(int fd, const char *text, size_t size)
{
    while (size > 0) {
        // write may take only part of the text: if 60 of 100 bytes go out, the next round sends
        // the other 40. An interrupted call is repeated, while a return of 0 counts as failure,
        // because repeating it might never end.
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        size -= size_t(n);
    }
    return true;
}

// Syncs the directory holding path so a rename into it survives a crash.
bool SyncDirectoryOf(const char *path)
{
    String directory = GetDirectory(path);
    // A path without a directory part refers to the current directory, which has to be opened as
    // ".".
    const int fd = open(directory.IsEmpty() ? "." : directory.CStr(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The file's text; the caller wipes and frees it.
String CredentialFileText(const char *user, const char *password)
{
    String text;
    // Always declares the encoded format, so both texts must already be encoded when they get
    // here. A null text becomes an empty value.
    text.Format("# Management processor credentials\ncredfmt=encoded\nuser=%s\npassword=%s\n", user ? user : "",
                password ? password : "");
    return text;
}

} // namespace

int32_t SaveCredentialsToFile(const Credentials *credentials, const char *path)
{
    if (credentials->type != kCredentialUserPassword && credentials->type != kCredentialEncodedUserPassword) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "SaveCredentialsToFile: Unsupported credential type\n");
        return kResultInvalidData;
    }
    const bool plain = credentials->type == kCredentialUserPassword;
    // Both pointers stay null for a record that is already encoded; its own texts are then used
    // below and remain the caller's.
    char *user = plain ? EncodeCredentialText(credentials->user.userName) : nullptr;
    char *password = plain ? EncodeCredentialText(credentials->user.password) : nullptr;
    String text = CredentialFileText(plain ? user : credentials->user.userName,
                                     plain ? password : credentials->user.password);
    // The encoded copies can go now, because text holds its own copy of both.
    FreeCredentialText(user);
    FreeCredentialText(password);

    // A new file, private from its creation, renamed over the old one.
    String temp = String::FromFormat("%s.XXXXXX", path ? path : "");
    // mkstemp writes the final name over the X characters in place and creates the file for its
    // owner alone. As the name is path plus a suffix, both files share a directory and the rename
    // stays within one file system.
    const int fd = path ? mkstemp(temp.MutableData()) : -1;
    int32_t result = kResultOk;
    if (fd < 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "SaveCredentialsToFile: Can't create %s\n", path ? path : "(null)");
        result = kResultGeneralFailure;
    } else {
        // The data has to reach the disk before the rename. Otherwise a crash could leave the
        // final name on an empty or partial file in place of the old credentials.
        bool ok = WriteAll(fd, text.CStr(), text.Length()) && fsync(fd) == 0;
        // close comes first in the condition so that it runs even after a failed write; the other
        // way round the descriptor would stay open.
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temp.CStr(), path) == 0;
        if (!ok) {
            // Removes the temporary file, which may hold the password, while the old file at path
            // stays as it was.
            unlink(temp.CStr());
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "SaveCredentialsToFile: Can't write %s\n", path);
            result = kResultGeneralFailure;
        } else {
            // The result is ignored on purpose of the flow here: the new file is already in place,
            // so a failed directory sync doesn't turn the save into a failure.
            SyncDirectoryOf(path);
            DWOSRV_DEBUG(DEBUGLOG_INFO, "SaveCredentialsToFile: Saved to %s\n", path);
        }
    }
    // The text holds the encoded password, so it is wiped on the failure paths as well.
    ZeroMemory(text.MutableData(), text.Length());
    return result;
}
