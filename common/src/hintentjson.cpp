// JSON form of CHIntent: the compact writer, the reader over jsoncpp and the
// vital documents kept as one JSON file each.
#include "hintent.h"

#include "global.h"
#include "logger.h"

#include <QFile>

#include <json/json.h>

#include <cmath>
#include <stdexcept>

namespace {

const char kNotConvertible[] = "Type is not convertible to string";
void appendLongLong(QString &out, qlonglong value) { out += QString::number(value); }

// "%g" with six significant digits, independent of the locale. NaN and the
// infinities have no JSON form; null keeps the document readable.
void appendDouble(QString &out, double value)
{
    if (!std::isfinite(value))
        out += QLatin1String("null");
    else if (value == 0 && std::signbit(value))
        out += QLatin1String("-0"); // Qt drops the sign the C library keeps
    else
        out += QString::number(value, 'g', 6);
}

void appendBool(QString &out, bool value)
{
    out += value ? QLatin1String("true") : QLatin1String("false");
}

// The seven short escapes, then \u00XX for the other control characters, so
// every text the writer produces parses again. Runs without an escape go in
// whole.
void appendEscaped(QString &out, const QString &text)
{
    static const char kHex[] = "0123456789abcdef";
    const QChar *chars = text.constData();
    const int size = text.size();
    int run = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c >= 0x20 && c != '\\' && c != '"')
            continue;
        out.append(chars + run, i - run);
        run = i + 1;
        switch (c) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            out += QLatin1String("\\u00");
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 0xF]);
        }
    }
    out.append(chars + run, size - run);
}

void appendQuoted(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    appendEscaped(out, text);
    out += QLatin1Char('"');
}

template <typename L, typename F> void appendArray(QString &out, const L &list, F appendItem)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const auto &item : list) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendItem(out, item);
    }
    out += QLatin1Char(']');
}

void appendObject(QString &out, const CHIntent &object);

// Appends the member's value; false when the member produces no entry.
bool appendValue(QString &out, const QVariant &value)
{
    const int type = value.userType();
    if (type == QMetaType::LongLong) {
        appendLongLong(out, value.toLongLong());
    } else if (type == QMetaType::Double) {
        appendDouble(out, value.toDouble());
    } else if (type == QMetaType::Bool) {
        appendBool(out, value.toBool());
    } else if (type == QMetaType::QString) {
        const QString text = value.toString();
        if (text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
            out += QLatin1String("null");
        else
            appendQuoted(out, text);
    } else if (type == QMetaType::QStringList) {
        appendArray(out, value.toStringList(), appendQuoted);
    } else if (type == g_intListTypeId) {
        appendArray(out, value.value<IntList>(), appendLongLong);
    } else if (type == g_doubleListTypeId) {
        appendArray(out, value.value<DoubleList>(), appendDouble);
    } else if (type == g_boolListTypeId) {
        appendArray(out, value.value<BoolList>(), appendBool);
    } else if (type == g_hintentListTypeId) {
        out += QLatin1Char('[');
        bool first = true;
        for (const HSharedPtr &item : value.value<HIntentList>()) {
            if (!item)
                continue;
            if (!first)
                out += QLatin1Char(',');
            first = false;
            appendObject(out, *item);
        }
        out += QLatin1Char(']');
    } else if (type == g_hsharedPtrTypeId) {
        const HSharedPtr child = value.value<HSharedPtr>();
        if (!child)
            return false;
        appendObject(out, *child);
    } else {
        return false;
    }
    return true;
}

void appendObject(QString &out, const CHIntent &object)
{
    out += QLatin1Char('{');
    bool first = true;
    const QHash<QString, QVariant> &members = object.memberTable();
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        const QString &name = it.key();
        if (CHIntent::isSystemMember(name))
            continue;
        // A member without a value takes its separator and name back out.
        const int entryStart = out.size();
        if (!first)
            out += QLatin1Char(',');
        appendQuoted(out, name);
        out += QLatin1Char(':');
        if (!appendValue(out, it.value())) {
            out.truncate(entryStart);
            continue;
        }
        first = false;
    }
    out += QLatin1Char('}');
}

QString utf8String(const Json::Value &value)
{
    const char *begin = nullptr;
    const char *end = nullptr;
    if (!value.getString(&begin, &end))
        return QString();
    return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

// An array becomes a list of objects or a list of texts, whichever group is
// larger; a number or an array among the elements makes the text unreadable.
void setArrayMember(CHIntent &object, const QString &name, const Json::Value &array)
{
    HIntentList objects;
    QStringList texts;
    for (const Json::Value &element : array) {
        switch (element.type()) {
        case Json::nullValue:
            break;
        case Json::objectValue: {
            const HSharedPtr child = CHIntent::fromJSONValue(element, name);
            if (child)
                objects.append(child);
            break;
        }
        case Json::stringValue:
            texts.append(utf8String(element));
            break;
        case Json::booleanValue:
            texts.append(element.asBool() ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        default:
            throw std::runtime_error(kNotConvertible);
        }
    }
    if (objects.size() > texts.size())
        object.adoptHIntentList(name, objects);
    else
        object.setStringList(name, texts);
}

void setMember(CHIntent &object, const QString &name, const Json::Value &value)
{
    switch (value.type()) {
    case Json::nullValue:
        object.setString(name, QStringLiteral("null"));
        break;
    case Json::intValue:
        object.setLongLong(name, value.asInt64());
        break;
    case Json::uintValue:
        // Beyond the signed range the nearest double is all a member can hold.
        if (value.isInt64())
            object.setLongLong(name, value.asInt64());
        else
            object.setDouble(name, value.asDouble());
        break;
    case Json::realValue:
        object.setDouble(name, value.asDouble());
        break;
    case Json::stringValue:
        object.setString(name, utf8String(value));
        break;
    case Json::booleanValue:
        object.setBool(name, value.asBool());
        break;
    case Json::objectValue: {
        const HSharedPtr child = CHIntent::fromJSONValue(value, name);
        if (child)
            object.adoptHIntent(name, child);
        break;
    }
    case Json::arrayValue:
        setArrayMember(object, name, value);
        break;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The reader's default features: comments allowed, any value at the top, text
// after the first value ignored, the last of repeated keys kept. Input nested
// too deeply makes the reader throw; that is unparsable text too.
bool parseJSON(const QByteArray &utf8, Json::Value &root)
{
    try {
        Json::Reader reader;
        return reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, false);
    } catch (const Json::Exception &) {
        return false;
    }
}
#pragma GCC diagnostic pop

// Empty for a name that would leave the vital directory or cut the path short.
QString documentPath(const QString &documentName)
{
    if (documentName.isEmpty() || documentName.contains(QLatin1Char('/')) ||
        documentName.contains(QLatin1String("..")) || documentName.contains(QChar(0))) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing the document name [%1]").arg(documentName));
        return QString();
    }
    return QStringLiteral("/opt/zuv/vital/") + documentName + QStringLiteral(".json");
}

// The file's bytes without a leading byte-order mark; false when it cannot be
// opened or read whole.
bool readDocumentBytes(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    const bool complete = file.error() == QFileDevice::NoError;
    file.close();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return complete;
}

// Vital documents may hold secrets (the credential document does): owner
// only, from the moment a document is created.
constexpr unsigned int kDocumentMode = 0600;

} // namespace

// ---- Writer ----

QString CHIntent::toJSONString() const { return serializeJSON(); }

QString CHIntent::serializeJSON() const
{
    QString out;
    appendObject(out, *this);
    return out;
}

QString CHIntent::escapeJSONString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

// ---- Reader ----

HSharedPtr CHIntent::fromJSONString(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    Json::Value root;
    if (!parseJSON(text.toUtf8(), root) || !root.isObject() || root.empty())
        return HSharedPtr();
    return fromJSONValue(root, QStringLiteral("anonymous"));
}

HSharedPtr CHIntent::fromJSONValue(const Json::Value &value, const QString &className)
{
    if (!value.isObject())
        return HSharedPtr();
    HSharedPtr object(createByClassName(className, true));
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char *end = nullptr;
        const char *key = it.memberName(&end);
        setMember(*object, QString::fromUtf8(key, static_cast<int>(end - key)), *it);
    }
    return object;
}

HSharedPtr CHIntent::fromJSONValue(const Json::Value &value)
{
    return fromJSONValue(value, QStringLiteral("anonymous"));
}

// ---- Documents ----

// Decoded as UTF-8 whatever the locale; a document that cannot be read or
// parsed counts as absent.
HSharedPtr CHIntent::loadJSONDocument(const QString &documentName, bool *ok)
{
    if (ok)
        *ok = false;
    QByteArray bytes;
    if (!readDocumentBytes(documentPath(documentName), bytes) || bytes.isEmpty())
        return HSharedPtr();
    Json::Value root;
    if (!parseJSON(bytes, root))
        return HSharedPtr();
    const HSharedPtr object = fromJSONValue(root, QStringLiteral("anonymous"));
    if (object && ok)
        *ok = true;
    return object;
}

// Written to a temporary file and renamed over the old one, so a crash or a
// full disk leaves the previous document whole instead of a truncated one
// that would load as absent; ok is true only when every byte reached the disk.
void CHIntent::saveJSONDocument(const HSharedPtr &object, const QString &documentName, bool *ok)
{
    if (ok)
        *ok = false;
    const QString path = documentPath(documentName);
    if (!object || path.isEmpty())
        return;
    const QByteArray text = object->toJSONString().toUtf8();
    ZUV_LOG_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
    const bool written = CGlobal::writeFileAtomically(text, path, kDocumentMode);
    if (ok)
        *ok = written;
}

bool CHIntent::removeJSONDocument(const QString &documentName)
{
    return CGlobal::deleteFile(documentPath(documentName));
}
