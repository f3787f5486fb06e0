// What the agent reads when it logs in and when it asks for credentials: the
// processor's answer to the session login (its token and its location
// header), the certificate login's certificate and key files, the host
// library's encoded credential text, what the console gives for an answer, a
// line and a password (read from a pipe), the "zuvreturncode=N" its own
// update leaves, the VELTRAX value and the built-in package list file.
// Whatever they hold: a session is taken only from a successful answer and
// its location names a path on the processor; a key pair is taken only when
// the key signs what the certificate verifies; encoded text decodes only to
// what encodes back to a text that decodes the same; the console gives the
// first line as typed, the erase key taking back whole characters.
//
// Input: one byte choosing the reader (modulo 6; for the key files, an odd
// quotient by 6 asks for the key in PEM armour), then the bytes it reads.
#include "dwosrv/credentials.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/crypto.h"
#include "dwosrv/localtransport.h"
#include "dwosrv/publickeycontext.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/redfishtransport.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "installfinishcommandexecutor.h"
#include "qmxqueuedupdateexecutor.h"
#include "rebootcommandexecutor.h"
#include "stagecommandexecutor.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// ---- The login answer ----

// The processor's side: every request is answered with the input's bytes.
class AnsweringTransport : public redfish::Transport
{
public:
    AnsweringTransport(redfish::Client &owner, const QByteArray &answer) : Transport(owner), m_answer(answer) {}
    int32_t Send(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response) override
    {
        ++requests;
        lastMethod = request.method.CStr();
        return redfish::LocalTransport::ParseHttpResponse(m_answer.constData(), uint64_t(m_answer.size()),
                                                          response);
    }
    int requests = 0;
    std::string lastMethod;

private:
    QByteArray m_answer;
};

void loginAnswer(const QByteArray &answer)
{
    dwosrv::HttpResponse parsed;
    redfish::LocalTransport::ParseHttpResponse(answer.constData(), uint64_t(answer.size()), parsed);
    const dwosrv::HttpHeader *token = parsed.result == 0 ? parsed.headers.Find("X-Auth-Token") : nullptr;
    const dwosrv::HttpHeader *location = parsed.result == 0 ? parsed.headers.Find("Location") : nullptr;

    redfish::Client client;
    auto *transport = new AnsweringTransport(client, answer);
    check(client.UseTransport(transport) == 0);
    const int32_t result = client.Login("user", "secret");
    check(transport->requests >= 1 && transport->requests <= 2 && transport->lastMethod == "POST");
    // A session only from an answer that passed: status 2xx (a 308 is followed once).
    if (result != 0) {
        check(client.AuthToken().IsEmpty() && client.SessionLocation().IsEmpty());
    } else {
        check(parsed.statusCode >= 200 && parsed.statusCode <= 299);
        check(token ? client.AuthToken() == token->value : client.AuthToken().IsEmpty());
        if (location) {
            const dwosrv::String path = redfish::Transport::LocationPath(location->value);
            check(client.SessionLocation() == path);
            const std::string value(location->value.CStr(), location->value.Length());
            const std::string kept(path.CStr(), path.Length());
            // The path of an absolute URL, else the value whole.
            check(kept == value || (kept[0] == '/' && value.size() > kept.size() &&
                                    value.compare(value.size() - kept.size(), kept.size(), kept) == 0 &&
                                    value.find("//") < value.size() - kept.size()));
        }
    }
    client.SetEndSessionOnDestruction(false);
}

// ---- The certificate login's files ----

// A memory file of the bytes, named as a path; -1 when it cannot be made.
int memoryFile(const char *name, const uint8_t *data, size_t size, std::string &path)
{
    const int fd = memfd_create(name, 0);
    if (fd < 0)
        return -1;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return -1;
    }
    path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

// The key's bytes in PEM armour. A seed keeps its key bare, so that the
// checkout holds no PEM private key; the armour is put on here.
QByteArray armoured(const uint8_t *key, size_t size)
{
    const QByteArray base64 = QByteArray(reinterpret_cast<const char *>(key), int(size)).toBase64();
    QByteArray text = QByteArray("-----BEGIN ") + "PRIVATE KEY-----\n";
    for (int at = 0; at < base64.size(); at += 64)
        text += base64.mid(at, 64) + '\n';
    return text + "-----END " + "PRIVATE KEY-----\n";
}

// Two bytes of the certificate's length, the certificate file, then the key
// file (its pass phrase "pw"), in PEM armour when armour is asked for.
void keyFiles(const uint8_t *data, size_t size, bool armour)
{
    if (size < 2)
        return;
    const size_t certificateSize = std::min(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const uint8_t *certificate = data + 2;
    const QByteArray pem = armour ? armoured(certificate + certificateSize, size - 2 - certificateSize) : QByteArray();
    const uint8_t *key = armour ? reinterpret_cast<const uint8_t *>(pem.constData()) : certificate + certificateSize;
    const size_t keySize = armour ? size_t(pem.size()) : size - 2 - certificateSize;
    std::string certificatePath, keyPath;
    const int certificateFd = memoryFile("certificate", certificate, certificateSize, certificatePath);
    const int keyFd = memoryFile("key", key, keySize, keyPath);
    if (certificateFd >= 0 && keyFd >= 0) {
        dwosrv::Credentials in{};
        in.type = dwosrv::kCredentialCertificate;
        in.certificate.certificateFile = certificatePath.c_str();
        in.certificate.privateKeyFile = keyPath.c_str();
        in.certificate.keyPassword = "pw";
        dwosrv::ProcessedCredentials out{};
        if (ProcessCredentials(&in, &out) == 0) {
            const dwosrv::crypto::PublicKeyContext &context = *out.publicKey.context;
            check(context.HasCertificate() && context.HasPrivateKey());
            // The key belongs to the certificate: what it signs verifies.
            uint8_t digest[32] = {1, 2, 3};
            uint8_t signature[1024];
            size_t length = sizeof signature;
            check(context.SignMsgDigest(dwosrv::crypto::kAlgSha256, digest, sizeof digest, signature, &length) == 0);
            check(context.VerifyMsgDigest(dwosrv::crypto::kAlgSha256, digest, sizeof digest, signature, length) == 0);
        }
        out.Release();
    }
    if (certificateFd >= 0)
        close(certificateFd);
    if (keyFd >= 0)
        close(keyFd);
    // The same key bytes imported on their own after that certificate.
    dwosrv::crypto::PublicKeyContext context;
    if (context.ImportCertificate(certificate, certificateSize) == 0 &&
        context.ImportPrivateKey(key, keySize, "pw") == 0)
        check(context.HasPrivateKey());
}

// ---- The encoded credential text ----

void credentialText(const QByteArray &bytes)
{
    const std::string encoded(bytes.constData(), strnlen(bytes.constData(), size_t(bytes.size())));
    char *plain = dwosrv::DecodeCredentialText(encoded.c_str());
    if (!plain)
        return;
    // What decodes encodes again to a text that gives it back.
    if (*plain) {
        char *again = dwosrv::EncodeCredentialText(plain);
        check(again != nullptr);
        char *back = dwosrv::DecodeCredentialText(again);
        check(back && std::strcmp(back, plain) == 0);
        dwosrv::FreeCredentialText(back);
        dwosrv::FreeCredentialText(again);
    }
    dwosrv::FreeCredentialText(plain);
}

// ---- The console ----

// The first line as the console reader should give it: up to a line feed,
// the erase key (127) taking back the last whole UTF-8 character.
QByteArray typedLine(const QByteArray &bytes)
{
    QByteArray line;
    for (const char c : bytes) {
        if (c == '\n')
            break;
        if (c != 127) {
            // What comes past the bound is read and dropped.
            if (line.size() < CGlobal::kMaxConsoleLineBytes)
                line.append(c);
            continue;
        }
        while (!line.isEmpty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
            line.chop(1);
        line.chop(1);
    }
    return line;
}

// The bytes on standard input as a pipe, standard output to /dev/null, for
// one call of the reader.
template <typename Reader>
QString readFromPipe(const QByteArray &bytes, Reader reader)
{
    int ends[2];
    check(pipe(ends) == 0);
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    check(write(ends[1], bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()));
    close(ends[1]);
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    check(savedIn >= 0 && savedOut >= 0 && null >= 0);
    std::fflush(stdout);
    dup2(ends[0], STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(ends[0]);
    close(null);
    __fpurge(stdin);
    std::clearerr(stdin);
    const QString line = reader();
    std::fflush(stdout);
    __fpurge(stdin);
    std::clearerr(stdin);
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    return line;
}

void console(const QByteArray &bytes)
{
    const QByteArray typed = typedLine(bytes);
    const QString line = readFromPipe(bytes, [] { return CGlobal::readConsoleLine(QStringLiteral("Name: "), true); });
    check(line == QString::fromUtf8(typed));
    const QString password = readFromPipe(bytes, [] { return CGlobal::readPassword(); });
    check(password == QString::fromUtf8(typed).trimmed());
    const QString answer = readFromPipe(bytes, [] { return CRebootCommandExecutor::readAnswerLine(); });
    const QByteArray first = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    check(answer == QString::fromUtf8(first.left(CRebootCommandExecutor::kMaxAnswerBytes)));
}

// ---- Values the agent is started with, and its package list ----

void startValues(const QByteArray &bytes)
{
    const QString code = QString::fromUtf8(bytes);
    const int result = CQMXQueuedUpdateExecutor::selfUpdateCodeOf(code);
    bool numeric = false;
    const int value = code.toInt(&numeric, 10);
    check(result == (numeric ? value : 0));
    CQMXQueuedUpdateExecutor::itemStateForResult(result);
    check(CInstallFinishCommandExecutor::isSuccessReturnCode(code) == (numeric && value == 1));
    const std::string text(bytes.constData(), strnlen(bytes.constData(), size_t(bytes.size())));
    if (CDWOTOOLSApplication::veltraxFlagOf(text.c_str()))
        check(QString::fromLocal8Bit(text.c_str()).toInt(&numeric, 10) == 1 && numeric);
    check(!CDWOTOOLSApplication::veltraxFlagOf(nullptr));
}

void packageList(const QByteArray &bytes)
{
    const QStringList names = CStageCommandExecutor::packageListIn(bytes);
    check(names.size() <= bytes.count('\n') + 1);
    for (const QString &name : names)
        check(!name.isEmpty() && name == name.trimmed() && !name.startsWith(QLatin1Char('#')) &&
              !name.contains(QLatin1Char('\n')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = dwosrv::crypto::Initialize() == 0;
    check(ready);
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    switch (data[0] % 6) {
    case 0: loginAnswer(bytes); break;
    case 1: keyFiles(data + 1, size - 1, data[0] / 6 % 2 == 1); break;
    case 2: credentialText(bytes); break;
    case 3: console(bytes); break;
    case 4: startValues(bytes); break;
    default: packageList(bytes); break;
    }
    return 0;
}
