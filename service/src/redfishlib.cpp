/*
 * Carries REST calls to Qmx over a local channel, keeps the session alive and turns transport and
 * HTTP results into the agent's own codes. The constructor opens the channel and logs in;
 * executeRedfishCall then picks a helper by operation, the helper fills the shared m_response, and
 * validateOutput maps its status. A lost session or denied access leads to a new login and one
 * repeat of the call. The client works through m_channel, so it has to be reset or bound again
 * when the channel changes. Downloads and firmware queries call the library directly.
 */
#include "redfishlib.h"

#include "constants.h"
#include "global.h"
#include "logger.h"

#include "dwosrv/credentials.h"
#include "dwosrv/firmware.h"
#include "dwosrv/kvar.h"
#include "dwosrv/repository.h"
#include "dwosrv/result.h"
#include "dwosrv/smbios.h"

#include <QFile>
#include <QRegExp>
#include <QRegularExpression>
#include <cstring>

namespace {

// Sent with writes, deletes and compressed payloads. httpGet passes no headers, so reads go
// without it.
const char kProviderHeader[] = "X-KRTL-VSQ-PROVIDER-ID";

bool isOp(const QString &op, const QString &name)
{
    return op.compare(name, Qt::CaseInsensitive) == 0;
}

// DELETE is left out, which matters in validateOutput: status 204 gives 0 for PATCH, PUT and POST
// but 19 for DELETE.
bool isWriteOp(const QString &op)
{
    return isOp(op, REST_OP_PATCH) || isOp(op, REST_OP_PUT) || isOp(op, REST_OP_POST);
}

// Takes the length from the string object instead of searching for a terminating zero.
QString fromLibrary(const dwosrv::String &text)
{
    return QString::fromUtf8(text.CStr(), int(text.Length()));
}

// Best effort: the buffer is overwritten before it is let go.
void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

} // namespace

// A failed login is only logged and the object stays usable: a later call that finds no session
// logs in again through executeRedfishCall. The provider header is set first because each write
// copies it from m_requestHeaders.
CRedfishLib::CRedfishLib(const QString &user, const QString &password, bool isVyr10,
                         const QString &certificatePath, const QString &privateKeyPath,
                         const QString &privateKeyPassword)
    : m_user(user), m_password(password), m_certificatePath(certificatePath), m_privateKeyPath(privateKeyPath),
      m_privateKeyPassword(privateKeyPassword), m_isVyr10(isVyr10)
{
    // This hold on the module lasts for the life of the object and is given back in the destructor
    // only if it was obtained. login takes and releases a hold of its own, so the two stay
    // balanced.
    m_moduleHeld = KvarInitialize(nullptr) == 0;
    m_channel.Open(0);
    m_requestHeaders.Set(kProviderHeader, providerId(m_isVyr10), true);
    const int result = login(false);
    if (result != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to login to Qmx %1").arg(result));
}

// Teardown runs in the reverse order of the setup. The logout still needs an open channel, and the
// module can go only after the channel is closed.
CRedfishLib::~CRedfishLib()
{
    m_client.Logout();
    // The transport reads the holder; it goes before the channel does.
    m_client.Reset();
    m_channel.Close();
    if (m_moduleHeld)
        KvarTerminate();
}

const char *CRedfishLib::providerId(bool isVyr10)
{
    return isVyr10 ? "ZUV-PROVIDER" : "DWOZUV-PROVIDER";
}

// ---- Login ----

void CRedfishLib::openChannel()
{
    // The channel is opened only when the close succeeded. LastStatus is read on both paths, so
    // the log shows the failed close or the result of the open. A failure is not returned; callers
    // notice it when the login fails.
    const int closed = m_channel.Close();
    if (closed == 0)
        m_channel.Open(0);
    const int status = m_channel.LastStatus();
    ZUV_LOG_INFO(QStringLiteral("Channel create return code is %1").arg(status));
    if (status != 0)
        ZUV_LOG_ERROR(QStringLiteral("Failed to create channel"));
}

// Whoever calls this has to bind the client to the channel again, as loginWithUserName does with
// UseLocalServer.
void CRedfishLib::reopenChannel()
{
    ZUV_LOG_INFO(QStringLiteral("Channel close return code is %1").arg(m_channel.Close()));
    openChannel();
}

// The certificate comes first, with the user name as its fallback; without either, the local
// session is used without credentials. The reopen flag is for a login that replaces a lost
// session, and only adds a logged close before the channel is opened afresh.
int CRedfishLib::login(bool reopen)
{
    const bool initialised = KvarInitialize(nullptr) == 0;
    if (reopen)
        ZUV_LOG_INFO(QStringLiteral("Channel close return code is %1").arg(m_channel.Close()));
    openChannel();
    // The starting value survives when a user name is set without a password, because
    // loginWithUserName then returns what it was given. An incomplete pair therefore ends as a
    // failure and not as a session without credentials.
    int result = dwosrv::kResultGeneralFailure;
    if (m_certificatePath.isEmpty()) {
        if (m_user.isEmpty()) {
            ZUV_LOG_INFO(QStringLiteral("Performing login"));
            result = m_client.UseLocalServer(&m_channel);
        } else {
            result = loginWithUserName(result);
        }
    } else {
        result = loginWithCertificate();
        // With no password stored, the fallback hands back the certificate's error, so the log and
        // the caller see the real reason.
        if (result != 0 && !m_user.isEmpty())
            result = loginWithUserName(result);
    }
    // Applied at every login, including the one that follows a reset of the client.
    if (!m_isVyr10)
        m_client.SetOmitODataVersion(true);
    ZUV_LOG_INFO(QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(result));
    if (initialised)
        KvarTerminate();
    return result;
}

// The structure holds bare pointers into the byte arrays, so these must live until Login has
// returned. Zeroing it first leaves the key password null when there is none. Afterwards only the
// local copy is overwritten; the member keeps its value for later logins.
int CRedfishLib::loginWithCertificate()
{
    ZUV_LOG_INFO(QStringLiteral("Passing available Qmx certificate to login"));
    dwosrv::Credentials credentials;
    std::memset(&credentials, 0, sizeof credentials);
    credentials.type = dwosrv::kCredentialCertificate;
    const QByteArray certificate = m_certificatePath.toUtf8();
    const QByteArray key = m_privateKeyPath.toUtf8();
    QByteArray keyPassword = m_privateKeyPassword.toLocal8Bit();
    credentials.certificate.certificateFile = certificate.constData();
    credentials.certificate.privateKeyFile = key.constData();
    if (!keyPassword.isEmpty())
        credentials.certificate.keyPassword = keyPassword.constData();
    m_client.UseLocalServer(&m_channel);
    const int result = m_client.Login(&credentials);
    std::memset(&credentials, 0, sizeof credentials);
    wipe(keyPassword);
    return result;
}

// In the "Production" state the credentials are held back and the local session's result counts as
// the login. In any other state, an unknown one included, the channel is reopened and the user
// name and password are passed.
int CRedfishLib::loginWithUserName(int resultSoFar)
{
    if (m_password.isEmpty())
        return resultSoFar;
    QString state;
    getQmxSecurityState(&state);
    // This matches the exact text set by getQmxSecurityState, so a change of wording there would
    // change which login is used.
    if (state == QLatin1String("Production")) {
        ZUV_LOG_INFO(QStringLiteral("Qmx is in production mode, not passing credentials"));
        return m_client.UseLocalServer(&m_channel);
    }
    reopenChannel();
    ZUV_LOG_INFO(QStringLiteral("Passing available Qmx credentials to login"));
    m_client.UseLocalServer(&m_channel);
    const QByteArray user = m_user.toUtf8();
    QByteArray password = m_password.toUtf8();
    const int result = m_client.Login(user.constData(), password.constData());
    wipe(password);
    return result;
}

// The state is queried over m_channel, which must be open. An unlisted value leaves the caller's
// string alone, so it has to be empty on entry for the result 1 to mean unknown.
int CRedfishLib::getQmxSecurityState(QString *state)
{
    switch (Qmx::GetSecurityState(&m_channel)) {
    case 3:
        *state = QStringLiteral("Production");
        ZUV_LOG_INFO(QStringLiteral("Qmx is in Production mode"));
        break;
    case 4:
        *state = QStringLiteral("High Security");
        ZUV_LOG_INFO(QStringLiteral("Qmx is in High Security mode"));
        break;
    case 5:
        *state = QStringLiteral("FIPS");
        ZUV_LOG_INFO(QStringLiteral("Qmx is in FIPS mode"));
        break;
    case 6:
        *state = QStringLiteral("CNSA");
        ZUV_LOG_INFO(QStringLiteral("Qmx is in CNSA mode"));
        break;
    default:
        ZUV_LOG_INFO(QStringLiteral("Security State in Qmx is unknown"));
        break;
    }
    return state->isEmpty() ? 1 : 0;
}

// A pair is taken only when complete, so a half-filled one cannot damage stored credentials.
// Nothing is sent from here; the new values are used at the next login.
void CRedfishLib::setQmxCredentials(const QString &user, const QString &password)
{
    if (user.isEmpty() || password.isEmpty())
        return;
    m_user = user;
    m_password = password;
}

// The two paths are replaced even by empty ones, and an empty certificate path makes the next
// login use the user name instead. An empty key password keeps the stored one.
void CRedfishLib::setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                    const QString &privateKeyPassword)
{
    ZUV_LOG_INFO(QStringLiteral("In setQmxCertificate of redfishlib"));
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    if (!privateKeyPassword.isEmpty())
        m_privateKeyPassword = privateKeyPassword;
}

// ---- One operation ----

int CRedfishLib::executeRedfishCall(const QString &op, const QString &path, const QString &body,
                                    QByteArray *response, QString *etag, int retryDepth)
{
    ZUV_LOG_INFO(QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2")
                     .arg(op, maskedForLog(path)));
    // The response is a member shared by all calls. Without this reset, an operation that sends no
    // request could leave the status and ETag of the previous call to be read below.
    m_response.Reset(dwosrv::kResultGeneralFailure);
    int code = kFailure;
    if (isOp(op, REST_OP_GET))
        code = httpGet(path);
    else if (isOp(op, REST_OP_POST))
        code = httpSend(QStringLiteral("POST"), path, body);
    else if (isOp(op, REST_OP_PATCH))
        code = httpSend(QStringLiteral("PATCH"), path, body);
    else if (isOp(op, REST_OP_PUT))
        code = httpSend(QStringLiteral("PUT"), path, body);
    else if (isOp(op, REST_OP_DOWNLOAD_COMPONENT))
        code = downloadComponent(path, body);
    else if (isOp(op, REST_OP_DELETE))
        code = httpDelete(path);
    else if (isOp(op, REST_OP_BLOB))
        code = executeBlobCommand(path, response);
    else
        ZUV_LOG_ERROR(QStringLiteral("The provided operation does not correspond to any of the existing calls"));

    // The tag is taken before the result is judged, so a failed call can report one too. Without
    // the header the caller's tag is emptied and no old value remains.
    const dwosrv::HttpHeader *tag = m_response.headers.Find("ETag");
    *etag = tag ? parseEtag(fromLibrary(tag->value)) : QString();

    // Downloads and blob commands produce their own codes and no page in m_response, so neither
    // their result nor the caller's response may be overwritten here.
    const bool ownResult = isOp(op, REST_OP_DOWNLOAD_COMPONENT) || isOp(op, REST_OP_BLOB);
    if (!ownResult && code != kDriverNotInstalled && code != kAccessDenied) {
        *response = QByteArray(m_response.body.CStr());
        // The HTTP status replaces the helper's general code. A request that ends as kFailure with
        // status 404 thus comes back as 71. The two codes excluded above are kept because the
        // login step below depends on them.
        code = validateOutput(op, m_response.statusCode, *response);
    }

    // Code 21 stands for status 401. Denied access is retried only with stored credentials or a
    // certificate, as a new login without them would bring nothing different.
    if (code == 21 || code == kDriverNotInstalled || (code == kAccessDenied && canLogInAgain())) {
        m_client.Reset();
        if (login(true) != 0) {
            ZUV_LOG_ERROR(QStringLiteral("Unable to login to Qmx"));
            return code;
        }
        // One repeat at most: depth 0 calls again with depth 1, and a second failure is returned.
        // The login has been done by then, so the next call still starts with a fresh session. The
        // repeat sends the same If-Match tag, which is still in its member.
        if (retryDepth < 1) {
            response->clear();
            return executeRedfishCall(op, path, body, response, etag, retryDepth + 1);
        }
    }
    return code;
}

// The tag is set on every call, an empty one included, so that the condition of an earlier write
// does not carry over to this one. It affects writes and deletes, since reads send no headers.
int CRedfishLib::storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                           QByteArray *response, QString *etag)
{
    setIfMatch(ifMatch);
    return executeRedfishCall(op, path, body, response, etag, 0);
}

// A user name counts only together with its password, while a certificate path is enough alone.
bool CRedfishLib::canLogInAgain() const
{
    return (!m_user.isEmpty() && !m_password.isEmpty()) || !m_certificatePath.isEmpty();
}

// Takes what stands between the first two quotes: both "3F" in quotes and the weak form W/"3F"
// give 3F. A value without quotes is returned unchanged. writeHeaders puts the quotes back.
QString CRedfishLib::parseEtag(const QString &value)
{
    if (!value.contains(QLatin1Char('"')))
        return value;
    return value.section(QLatin1Char('"'), 1, 1);
}

int CRedfishLib::validateOutput(const QString &op, int httpStatus, const QByteArray &body)
{
    const QString status = QString::number(httpStatus);
    ZUV_LOG_INFO(QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2").arg(op, status));
    if (isOp(op, REST_OP_BLOB) || isOp(op, REST_OP_DOWNLOAD_COMPONENT))
        return 0;
    // The agent's codes for statuses with a meaning of their own. A status not listed here, such
    // as 503, keeps the general 31.
    static const struct
    {
        const char *status;
        int code;
    } kTable[] = {{"201", 0}, {"412", 16}, {"500", 17}, {"204", 19}, {"400", 20},
                  {"401", 21}, {"404", 71}, {"415", 98}};
    int result = 31;
    if (status == QLatin1String("200")) {
        // A successful read must contain a JSON object. A page without an opening brace is
        // reported as 22, so that callers do not try to parse it.
        result = (op == REST_OP_GET && !body.contains('{')) ? 22 : 0;
    } else if (status == QLatin1String("204") && isWriteOp(op)) {
        // Many services answer a write they took with "No Content"; the
        // read-back that follows gives the caller the page.
        result = 0;
    } else {
        for (const auto &row : kTable) {
            if (status == QLatin1String(row.status)) {
                result = row.code;
                break;
            }
        }
    }
    ZUV_LOG_INFO(QStringLiteral("Return value from validateOutput() is %1").arg(result));
    return result;
}

// Only the two errors that can lead to a new login keep their identity; the rest become kFailure
// and are then refined by the HTTP status.
int CRedfishLib::mapClientError(int clientError)
{
    switch (clientError) {
    case 0: return 0;
    case dwosrv::kResultAccessDenied: return kAccessDenied;
    case dwosrv::kResultDriverNotInstalled: return kDriverNotInstalled;
    default: return kFailure;
    }
}

// ---- Requests ----

int CRedfishLib::httpGet(const QString &path)
{
    const QByteArray target = path.toUtf8();
    const int result = m_client.Request("GET", target.constData(), nullptr, nullptr, 0, &m_response);
    return finishRequest(result, true, QString(), false);
}

int CRedfishLib::httpSend(const QString &method, const QString &path, const QString &body)
{
    // The byte arrays are named variables because the request receives bare pointers into them,
    // which must stay valid until it returns. An empty body goes out as a null pointer with length
    // 0.
    const QByteArray verb = method.toUtf8();
    const QByteArray target = path.toUtf8();
    const QByteArray bytes = body.toUtf8();
    const dwosrv::HttpHeaders headers = writeHeaders();
    const int result = m_client.Request(verb.constData(), target.constData(), &headers,
                                        bytes.isEmpty() ? nullptr : bytes.constData(), uint64_t(bytes.size()),
                                        &m_response);
    return finishRequest(result, false, body, true);
}

int CRedfishLib::httpDelete(const QString &path)
{
    const QByteArray target = path.toUtf8();
    const dwosrv::HttpHeaders headers = writeHeaders();
    const int result = m_client.Request("DELETE", target.constData(), &headers, nullptr, 0, &m_response);
    return finishRequest(result, false, QString(), false);
}

// Works on a copy, so the tag of one write never gets into m_requestHeaders and from there into
// the next.
dwosrv::HttpHeaders CRedfishLib::writeHeaders() const
{
    dwosrv::HttpHeaders headers(m_requestHeaders);
    if (!m_ifMatch.isEmpty()) {
        // The tag is kept without its quotes; a bare tag goes back as an entity tag.
        const QByteArray tag = m_ifMatch.contains(QLatin1Char('"')) ? m_ifMatch.toUtf8()
                                                                     : '"' + m_ifMatch.toUtf8() + '"';
        headers.Set("If-Match", tag.constData(), true);
    }
    return headers;
}

// Success here means only that the client reported no error; the HTTP status is judged later by
// validateOutput. On an error it logs the details, with the body only for the operations that send
// one, and masked.
int CRedfishLib::finishRequest(int clientResult, bool isGet, const QString &body, bool logBody)
{
    if (clientResult == 0)
        return 0;
    const QString name = QString::fromUtf8(redfish::Client::GetErrorText(clientResult));
    ZUV_LOG_ERROR((isGet ? QStringLiteral("Error value from Transaction is : %1 and error name is %2")
                         : QStringLiteral("Error value from Transaction is : %1 and error name is is %2"))
                      .arg(clientResult)
                      .arg(name));
    if (logBody)
        ZUV_LOG_INFO(QStringLiteral("Content provided for the Transaction is : %1").arg(maskedForLog(body)));
    if (m_client.LastResult() == dwosrv::kResultHttpErrorStatus) {
        ZUV_LOG_ERROR(QStringLiteral("HTTP status: %1").arg(m_response.statusCode));
        ZUV_LOG_INFO(QStringLiteral("HTTP status output is: %1").arg(fromLibrary(m_response.statusText)));
    }
    return mapClientError(clientResult);
}

// Builds its own headers, so no If-Match tag is sent, and it does not log in again after a lost
// session. The caller gets the code of the one attempt.
int CRedfishLib::sendCompressedPayload(const QString &path, const char *data, int length, bool isVyr10)
{
    // A negative length has to be stopped before the conversion to an unsigned type, where -1
    // would become the largest 64-bit value. A length of 0 is let through.
    if (!data || length < 0)
        return kFailure;
    dwosrv::HttpHeaders headers;
    headers.Set(kProviderHeader, providerId(isVyr10), true);
    headers.Set("Content-Encoding", "gzip", true);
    headers.Set("Content-Type", "application/json", true);
    const QByteArray target = path.toUtf8();
    m_response.Reset(dwosrv::kResultGeneralFailure);
    const int result = m_client.Request("PUT", target.constData(), &headers, data, uint64_t(length), &m_response);
    // The compressed bytes are no readable text, so an error is logged without them.
    if (result != 0)
        return finishRequest(result, false, QString(), false);
    return validateOutput(REST_OP_PUT, m_response.statusCode, QByteArray(m_response.body.CStr()));
}

// ---- Log texts ----

QString CRedfishLib::maskedForLog(const QString &text)
{
    // Matches a quoted key containing one of these words, in any case, followed by a quoted value.
    // The value part steps over escaped quotes, so a secret such as a\"b is masked to its end. The
    // key is captured and written back, which leaves the log readable. Values without quotes do
    // not match.
    static const QRegularExpression secret(
        QStringLiteral("(\"[^\"]*(?:password|passwd|passphrase|token)[^\"]*\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\""),
        QRegularExpression::CaseInsensitiveOption);
    // Every store call logs its path: most texts have nothing to mask.
    QString masked = text.contains(QLatin1Char('@')) ? CGlobal::maskedUriCredentials(text, true) : text;
    if (masked.contains(QLatin1Char('"')))
        masked.replace(secret, QStringLiteral("\\1\"") + URI_CREDENTIAL_MASK + QStringLiteral("\""));
    return masked;
}

// ---- Firmware and TPM facts ----

int CRedfishLib::parseFirmwareVersion(const dwosrv::String &text, int *generation, float *version)
{
    return parseFirmwareVersionText(fromLibrary(text), generation, version);
}

// The outputs are written only after a match, so on a result of 1 they keep what the caller put
// there. The pattern's first group is the generation and its second the version.
int CRedfishLib::parseFirmwareVersionText(const QString &text, int *generation, float *version)
{
    if (text.isEmpty())
        return 1;
    QRegExp pattern(QMX_FIRMWARE_VERSION_PATTERN);
    if (pattern.indexIn(text) < 0) {
        ZUV_LOG_WARN(QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    *generation = pattern.cap(1).toInt();
    *version = pattern.cap(2).toFloat();
    return 0;
}

// Asks over this object's open channel, whereas the variant below passes no channel and so does
// not depend on the state of this one.
int CRedfishLib::getQmxFirmwareVersion(int *generation, float *version)
{
    return parseFirmwareVersion(Qmx::GetFirmwareVersionString(&m_channel), generation, version);
}

int CRedfishLib::getQmxFirmwareVersionWithoutSession(int *generation, float *version)
{
    return parseFirmwareVersion(Qmx::GetFirmwareVersionString(nullptr), generation, version);
}

// The result follows the agent's convention of 0 for yes: 0 when the SMBIOS bit is set, 1 when it
// is not.
int CRedfishLib::getTPMState()
{
    return IsSmbiosType224Bit0Set() ? 0 : 1;
}

// ---- Component download ----

int CRedfishLib::downloadComponent(const QString &componentName, const QString &destinationPath)
{
    // executeRedfishCall passes its path as the component name and its body as the destination.
    // The 0 or 1 returned here reaches the caller unchanged, because downloads skip the HTTP
    // status mapping.
    ZUV_LOG_INFO(QStringLiteral("Component to be downloaded is %1 and destLocation is %2")
                     .arg(componentName, destinationPath));
    const QByteArray name = componentName.toUtf8();
    const QByteArray destination = destinationPath.toUtf8();
    // The session's own channel when it has one: a channel of the download's
    // own needs a free device node, and the processor offers few; another of
    // the agent's processes (an idle service) may hold all the others.
    dwosrv::KvarChannel *holder = m_moduleHeld && m_channel.Handle() ? &m_channel : nullptr;
    if (Qmx::GetFileFromRepo(holder, name.constData(), destination.constData()) == 0)
        return 0;
    ZUV_LOG_ERROR(QStringLiteral("Error while downloading component %1 from repository").arg(componentName));
    return 1;
}
