#pragma once
// The store's answers (and, for the targets that run tools, the tools')
// taken from the fuzzer's input in the order they are asked for, and a store
// transport that hands them to the adapter and records what it was asked.
//
// One record per answer: a little-endian u16 status (below 1000 an HTTP
// status, else a session failure), a byte giving the ETag's length, the
// ETag, a little-endian u16 body length and the body. An answer past the
// last record fails as a lost session would.
#include "constants.h"
#include "redfishlib.h"
#include "storetransport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

inline void check(bool holds)
{
    if (!holds)
        std::abort();
}

struct Answer
{
    int status = 0;
    QString etag;
    QByteArray body;
};

class CAnswers
{
public:
    void start(const uint8_t *data, size_t size)
    {
        m_data = data;
        m_size = size;
        m_at = 0;
    }

    // false when the input has no record left.
    bool next(Answer *answer)
    {
        if (m_at + 3 > m_size)
            return false;
        answer->status = int(m_data[m_at]) | int(m_data[m_at + 1]) << 8;
        m_at += 2;
        const size_t tagLength = std::min<size_t>(m_data[m_at], m_size - m_at - 1);
        ++m_at;
        answer->etag = QString::fromUtf8(reinterpret_cast<const char *>(m_data + m_at), int(tagLength));
        m_at += tagLength;
        size_t bodyLength = 0;
        if (m_at + 2 <= m_size) {
            bodyLength = size_t(m_data[m_at]) | size_t(m_data[m_at + 1]) << 8;
            m_at += 2;
        }
        bodyLength = std::min(bodyLength, m_size - m_at);
        answer->body = QByteArray(reinterpret_cast<const char *>(m_data + m_at), int(bodyLength));
        m_at += bodyLength;
        return true;
    }

private:
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
};

inline bool isOp(const QString &op, const QString &name) { return op.compare(name, Qt::CaseInsensitive) == 0; }

inline bool isWrite(const QString &op)
{
    return isOp(op, REST_OP_PATCH) || isOp(op, REST_OP_PUT) || isOp(op, REST_OP_POST) || isOp(op, REST_OP_DELETE);
}

// Plays the store (its REST pages, its BLOB store and its component
// repository) with the input's answers. A BLOB read and a component download
// that succeed leave the answer's body in the file they name, as the session
// does.
class CAnswerTransport : public CStoreTransport
{
public:
    struct Call
    {
        QString op;
        QString path;
        QString body;
    };

    explicit CAnswerTransport(CAnswers *answers) : m_answers(answers) {}

    void start()
    {
        m_calls.clear();
        m_okAnswers = 0;
    }

    int storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                  QByteArray *response, QString *etag) override
    {
        Q_UNUSED(ifMatch);
        check(!path.isEmpty());
        m_calls.append({op, path, body});
        // For making seeds: ZUV_FUZZ_TRACE=1 shows each call as it comes.
        static const bool trace = std::getenv("ZUV_FUZZ_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "store call %d: %s %s\n", int(m_calls.size()), qPrintable(op), qPrintable(path));
        Answer answer;
        if (!m_answers->next(&answer)) {
            response->clear();
            etag->clear();
            return CRedfishLib::kFailure;
        }
        if (trace)
            std::fprintf(stderr, "  answer %d: %s\n", answer.status, answer.body.left(300).constData());
        *etag = CRedfishLib::parseEtag(answer.etag);
        // The session hands on the body as a C string: up to a zero byte.
        *response = answer.body;
        const int zero = response->indexOf('\0');
        if (zero >= 0)
            response->truncate(zero);
        // The BLOB store and the repository are reached outside the REST
        // session and give their own result: done or not; one that fails
        // gives no output.
        if (isOp(op, REST_OP_BLOB) || isOp(op, REST_OP_DOWNLOAD_COMPONENT)) {
            if (answer.status >= 300) {
                response->clear();
                return CRedfishLib::kFailure;
            }
            const QString file = fileOf(op, path, body);
            if (!file.isEmpty() && !writeFile(file, answer.body))
                return CRedfishLib::kFailure;
            ++m_okAnswers;
            return 0;
        }
        if (answer.status >= 1000) {
            // A session that fails hands on no answer.
            response->clear();
            static const int kSessionFailures[] = {CRedfishLib::kFailure, CRedfishLib::kDriverNotInstalled,
                                                   CRedfishLib::kAccessDenied};
            return kSessionFailures[answer.status % 3];
        }
        const int code = CRedfishLib::validateOutput(op, answer.status, *response);
        if (code == 0)
            ++m_okAnswers;
        return code;
    }

    const QList<Call> &calls() const { return m_calls; }
    QStringList writes() const
    {
        QStringList paths;
        for (const Call &call : m_calls)
            if (isWrite(call.op))
                paths << call.path;
        return paths;
    }
    int okAnswers() const { return m_okAnswers; }

    // The file a BLOB read or a download fills; empty for any other call.
    static QString fileOf(const QString &op, const QString &path, const QString &body)
    {
        if (isOp(op, REST_OP_DOWNLOAD_COMPONENT))
            return body;
        QString nameSpace, key, file;
        if (isOp(op, REST_OP_BLOB) && path.contains(QLatin1String("--read"), Qt::CaseInsensitive) &&
            CRedfishLib::parseBlobArguments(path, &nameSpace, &key, &file))
            return file;
        return QString();
    }

private:
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
               file.flush();
    }

    CAnswers *m_answers;
    QList<Call> m_calls;
    int m_okAnswers = 0;
};

} // namespace fuzzsupport
