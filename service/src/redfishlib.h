#pragma once
// CRedfishLib: the REST session with the management processor's store. It owns
// the host channel that the Redfish client's local transport carries requests
// over, logs in as the stored credentials and the processor's security state
// call for, stamps writes with the provider id, turns every answer into a
// result code and logs in again (once) when the session is lost.
#include "dwosrv/httpheaders.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/redfishclient.h"
#include "storetransport.h"

#include <QByteArray>
#include <QString>

class CRedfishLib : public CStoreTransport
{
public:
    // Result codes beside 0 and the HTTP mapping of validateOutput.
    static constexpr int kFailure = 1;
    static constexpr int kDriverNotInstalled = 123;
    static constexpr int kAccessDenied = 124;

    CRedfishLib(const QString &user, const QString &password, bool isVyr10, const QString &certificatePath,
                const QString &privateKeyPath, const QString &privateKeyPassword);
    ~CRedfishLib() override;
    CRedfishLib(const CRedfishLib &) = delete;
    CRedfishLib &operator=(const CRedfishLib &) = delete;

    int login(bool reopenChannel);
    // One operation: "rawget", "rawpost", "rawpatch", "rawput", "rawdelete",
    // "downloadcomp" (path: component, body: destination) or "dwogooey" (path:
    // the BLOB command line, response: its output). Callers pass retryDepth 0.
    int executeRedfishCall(const QString &op, const QString &path, const QString &body, QByteArray *response,
                           QString *etag, int retryDepth);
    // CStoreTransport: one operation under the tag ifMatch.
    int storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                  QByteArray *response, QString *etag) override;
    // A PUT of an already gzip-compressed JSON payload.
    int sendCompressedPayload(const QString &path, const char *data, int length, bool isVyr10);

    static int validateOutput(const QString &op, int httpStatus, const QByteArray &body);
    static int mapClientError(int clientError);
    // The tag between the first two double quotes, else the value itself.
    static QString parseEtag(const QString &value);

    int getQmxSecurityState(QString *state);
    void setQmxCredentials(const QString &user, const QString &password);
    void setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                           const QString &privateKeyPassword);
    int getQmxFirmwareVersion(int *generation, float *version);
    static int getQmxFirmwareVersionWithoutSession(int *generation, float *version);
    // "Qmx G version N.NN" anywhere in the processor's version text: 0 with
    // both filled, 1 for an empty text or one without it.
    static int parseFirmwareVersionText(const QString &text, int *generation, float *version);
    static int getTPMState();

    // ---- BLOB command lines and the component download (redfishlibblob.cpp) ----
    // One line: "--list --namespace NS", "--delete --key K --namespace NS",
    // "--read --key K --namespace NS -f FILE" or "--write ..." (same options);
    // 0 or 1. A list appends each key and "\n" to *output.
    int executeBlobCommand(const QString &command, QByteArray *output);
    // Splits a line's options; true when it has what its verb needs.
    static bool parseBlobArguments(const QString &command, QString *nameSpace, QString *key, QString *file);
    // The file arrives whole or not at all: an existing destination stays as
    // it was until the new one is complete.
    int downloadComponent(const QString &componentName, const QString &destinationPath);

    // ---- Conditional writes ----
    // While set, every PUT, PATCH and DELETE carries If-Match with this tag
    // (as parseEtag gives it); empty: none.
    void setIfMatch(const QString &etag) { m_ifMatch = etag; }
    bool hasIfMatch() const { return !m_ifMatch.isEmpty(); }
    // ---- end of conditional writes ----

    static const char *providerId(bool isVyr10);
    // The text a log line may show of a request body or path: URL user
    // information masked, password and token values replaced.
    static QString maskedForLog(const QString &text);

private:
    int httpGet(const QString &path);
    int httpSend(const QString &method, const QString &path, const QString &body);
    int httpDelete(const QString &path);
    // The headers of a write: the provider id, and If-Match while one is set.
    dwosrv::HttpHeaders writeHeaders() const;
    int finishRequest(int clientResult, bool isGet, const QString &body, bool logBody);
    void reopenChannel();
    void openChannel();
    int loginWithCertificate();
    int loginWithUserName(int resultSoFar);
    bool canLogInAgain() const;
    static int parseFirmwareVersion(const dwosrv::String &text, int *generation, float *version);
    static int blobList(dwosrv::KvarChannel *channel, const QString &command, QByteArray *output);
    static int blobDelete(dwosrv::KvarChannel *channel, const QString &command);
    static int blobRead(dwosrv::KvarChannel *channel, const QString &command);
    static int blobWrite(dwosrv::KvarChannel *channel, const QString &command);

    redfish::Client m_client;
    dwosrv::HttpResponse m_response;
    dwosrv::HttpHeaders m_requestHeaders;
    QString m_ifMatch;
    QString m_user;
    QString m_password;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
    bool m_isVyr10;
    dwosrv::KvarChannel m_channel;
    // The channel module stays initialised while the object holds its channel,
    // also when no transport is bound (the last release would close it).
    bool m_moduleHeld = false;
};
