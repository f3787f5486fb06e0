#pragma once
// CStoreTransport: where a store answer comes back to the store adapter -- one
// operation's result code, the answer's body and its ETag. The REST session
// (CRedfishLib) is the one implementation the program uses; the adapter's
// locking, attempts and read-backs sit above it.
#include <QByteArray>
#include <QString>

class CStoreTransport
{
public:
    virtual ~CStoreTransport() = default;

    // op and path as CRedfishLib::executeRedfishCall takes them; ifMatch the
    // tag a write names (empty: unconditional). *response and *etag are
    // replaced by the answer's.
    virtual int storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                          QByteArray *response, QString *etag) = 0;
};
