// The store session's and the store adapter's readers of what the processor
// answers: the ETag header, the status table, the firmware-version text, an
// error body's MessageId, the record taken from an answer (the clock, the
// virtual-media collections and every page read come through it), the REST
// tool's output, and the log form of what is sent. Whatever the answer, each
// reader ends with a result it can give and hands out nothing it was not
// given.
//
// Input: one byte choosing the reader, then the answer's bytes.
#include "redfishlib.h"
#include "vsqadapter.h"

#include "constants.h"
#include "hintent.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

const QString kOps[] = {QStringLiteral("rawget"),  QStringLiteral("rawpost"),      QStringLiteral("rawpatch"),
                        QStringLiteral("rawput"),  QStringLiteral("rawdelete"),    QStringLiteral("downloadcomp"),
                        QStringLiteral("dwogooey"), QStringLiteral("RawGet"),      QStringLiteral("other")};

void etag(const QString &text)
{
    const QString tag = CRedfishLib::parseEtag(text);
    check(tag.size() <= text.size());
    check(text.contains(QLatin1Char('"')) ? !tag.contains(QLatin1Char('"')) : tag == text);
}

void status(const QByteArray &bytes)
{
    if (bytes.size() < 3)
        return;
    const QString &op = kOps[uint8_t(bytes[0]) % (sizeof kOps / sizeof kOps[0])];
    const int httpStatus = (uint8_t(bytes[1]) | uint8_t(bytes[2]) << 8) % 1000;
    static const std::set<int> kCodes{0, 16, 17, 19, 20, 21, 22, 31, 71, 98};
    const int code = CRedfishLib::validateOutput(op, httpStatus, bytes.mid(3));
    check(kCodes.count(code) == 1);
    // A write the store took is a success however it was answered.
    const bool write = op == QLatin1String("rawpost") || op == QLatin1String("rawpatch") ||
                       op == QLatin1String("rawput");
    if (write && (httpStatus == 200 || httpStatus == 201 || httpStatus == 204))
        check(code == 0);
}

void firmware(const QString &text)
{
    int generation = -1;
    float version = -1;
    if (CRedfishLib::parseFirmwareVersionText(text, &generation, &version) == 0)
        check((generation == 4 || generation == 5) && version >= 0);
    else
        check(generation == -1 && version == -1);
}

void messageId(const QByteArray &bytes)
{
    bool found = true;
    const QString id = CVSQAdapter::errorMessageIdOf(bytes, &found);
    check(found || id.isEmpty());
    check(id.size() <= bytes.size());
}

void record(const QByteArray &bytes)
{
    HSharedPtr out;
    const int result = CVSQAdapter::recordFromAnswer(bytes, &out);
    check(result == 0 ? bool(out) : result == 1);
    if (out) {
        // The members the agent reads of such records answer without throwing.
        out->getString(QStringLiteral("DateTime"));
        bool ok = false;
        out->getHIntentList(QStringLiteral("Members"), &ok);
        out->getBool(QStringLiteral("Inserted"));
    }
}

void tool(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const QString &op = kOps[uint8_t(bytes[0]) % (sizeof kOps / sizeof kOps[0])];
    static const std::set<int> kCodes{0, 16, 17, 19, 20, 21, 22, 31, 71, 98, 109};
    check(kCodes.count(CVSQAdapter::parseToolReturnCode(op, QString::fromUtf8(bytes.mid(1)))) == 1);
}

void logged(const QString &text)
{
    const QString masked = CRedfishLib::maskedForLog(text);
    // No URL of the logged text keeps user information: its authority, up
    // to the first "/", "?", "#", blank or quote, holds no "@".
    for (int at = masked.indexOf(QLatin1String("://")); at >= 0; at = masked.indexOf(QLatin1String("://"), at + 3)) {
        for (int i = at + 3; i < masked.size(); ++i) {
            const QChar c = masked.at(i);
            if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('"') ||
                c.isSpace())
                break;
            check(c != QLatin1Char('@'));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const QString text = QString::fromUtf8(bytes);
    try {
        switch (data[0] % 7) {
        case 0: etag(text); break;
        case 1: status(bytes); break;
        case 2: firmware(text); break;
        case 3: messageId(bytes); break;
        case 4: record(bytes); break;
        case 5: tool(bytes); break;
        default: logged(text); break;
        }
    } catch (const std::exception &) {
        std::abort(); // the readers throw at nobody
    }
    return 0;
}
