// JSON form of CHIntent: the compact writer, the reader over jsoncpp and the
// vital documents kept as one JSON file each.
#include "hintent.h"

#include "global.h"
#include "logger.h"

#include <QFile>

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

const char kNotConvertible[] = "Type is not convertible to string";

// The writer appends to a text (toJSONString) or straight to its UTF-8 (the
// documents): both give the same characters, so the bytes of a document are
// those of the text encoded whole, without the text made first. Escapes and
// separators are ASCII, so a run of characters between them never splits a
// surrogate pair, and each run encodes as it would within the whole text
// (a lone surrogate becomes '?' either way).
class TextSink
{
public:
    explicit TextSink(QString &out) : m_out(out) {}
    void ascii(const char *text, int size) { m_out.append(QLatin1String(text, size)); }
    void ascii(QLatin1String text) { m_out.append(text); }
    void ascii(char c) { m_out.append(QLatin1Char(c)); }
    void chars(const QChar *from, int size) { m_out.append(from, size); }
    int size() const { return m_out.size(); }
    void truncate(int size) { m_out.truncate(size); }

private:
    QString &m_out;
};

class Utf8Sink
{
public:
    explicit Utf8Sink(QByteArray &out) : m_out(out) {}
    void ascii(const char *text, int size) { m_out.append(text, size); }
    void ascii(QLatin1String text) { m_out.append(text.data(), text.size()); }
    void ascii(char c) { m_out.append(c); }
    void chars(const QChar *from, int size)
    {
        const int start = m_out.size();
        m_out.resize(start + size);
        char *to = m_out.data() + start;
        for (int i = 0; i < size; ++i) {
            const ushort unit = from[i].unicode();
            if (unit >= 0x80) {
                m_out.resize(start);
                m_out.append(QString::fromRawData(from, size).toUtf8());
                return;
            }
            to[i] = char(unit);
        }
    }
    int size() const { return m_out.size(); }
    void truncate(int size) { m_out.truncate(size); }

private:
    QByteArray &m_out;
};

template <typename Sink> void appendNumber(Sink &out, const QString &digits)
{
    out.chars(digits.constData(), digits.size());
}

template <typename Sink> void appendLongLong(Sink &out, qlonglong value)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *at = end;
    // Through unsigned, so the most negative value has its digits too.
    unsigned long long rest = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                        : static_cast<unsigned long long>(value);
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *--at = '-';
    out.ascii(at, int(end - at));
}

// "%g" with six significant digits, independent of the locale. NaN and the
// infinities have no JSON form; null keeps the document readable.
template <typename Sink> void appendDouble(Sink &out, double value)
{
    if (!std::isfinite(value))
        out.ascii(QLatin1String("null"));
    else if (value == 0 && std::signbit(value))
        out.ascii(QLatin1String("-0")); // Qt drops the sign the C library keeps
    else
        appendNumber(out, QString::number(value, 'g', 6));
}

template <typename Sink> void appendBool(Sink &out, bool value)
{
    out.ascii(value ? QLatin1String("true") : QLatin1String("false"));
}

// The seven short escapes, then \u00XX for the other control characters, so
// every text the writer produces parses again. Runs without an escape go in
// whole.
template <typename Sink> void appendEscaped(Sink &out, const QString &text)
{
    static const char kHex[] = "0123456789abcdef";
    const QChar *chars = text.constData();
    const int size = text.size();
    int run = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c >= 0x20 && c != '\\' && c != '"')
            continue;
        out.chars(chars + run, i - run);
        run = i + 1;
        switch (c) {
        case '\\': out.ascii(QLatin1String("\\\\")); break;
        case '"': out.ascii(QLatin1String("\\\"")); break;
        case '\n': out.ascii(QLatin1String("\\n")); break;
        case '\r': out.ascii(QLatin1String("\\r")); break;
        case '\t': out.ascii(QLatin1String("\\t")); break;
        case '\b': out.ascii(QLatin1String("\\b")); break;
        case '\f': out.ascii(QLatin1String("\\f")); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.ascii(escape, int(sizeof escape));
        }
        }
    }
    out.chars(chars + run, size - run);
}

template <typename Sink> void appendQuoted(Sink &out, const QString &text)
{
    out.ascii('"');
    appendEscaped(out, text);
    out.ascii('"');
}

template <typename Sink, typename L, typename F> void appendArray(Sink &out, const L &list, F appendItem)
{
    out.ascii('[');
    bool first = true;
    for (const auto &item : list) {
        if (!first)
            out.ascii(',');
        first = false;
        appendItem(out, item);
    }
    out.ascii(']');
}

template <typename Sink> void appendObject(Sink &out, const CHIntent &object);

// Appends the member's value; false when the member produces no entry.
template <typename Sink> bool appendValue(Sink &out, const QVariant &value)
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
            out.ascii(QLatin1String("null"));
        else
            appendQuoted(out, text);
    } else if (type == QMetaType::QStringList) {
        appendArray(out, value.toStringList(), appendQuoted<Sink>);
    } else if (type == g_intListTypeId) {
        appendArray(out, value.value<IntList>(), appendLongLong<Sink>);
    } else if (type == g_doubleListTypeId) {
        appendArray(out, value.value<DoubleList>(), appendDouble<Sink>);
    } else if (type == g_boolListTypeId) {
        appendArray(out, value.value<BoolList>(), appendBool<Sink>);
    } else if (type == g_hintentListTypeId) {
        out.ascii('[');
        bool first = true;
        for (const HSharedPtr &item : value.value<HIntentList>()) {
            if (!item)
                continue;
            if (!first)
                out.ascii(',');
            first = false;
            appendObject(out, *item);
        }
        out.ascii(']');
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

template <typename Sink> void appendObject(Sink &out, const CHIntent &object)
{
    out.ascii('{');
    bool first = true;
    const QHash<QString, QVariant> &members = object.memberTable();
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        const QString &name = it.key();
        if (CHIntent::isSystemMember(name))
            continue;
        // A member without a value takes its separator and name back out.
        const int entryStart = out.size();
        if (!first)
            out.ascii(',');
        appendQuoted(out, name);
        out.ascii(':');
        if (!appendValue(out, it.value())) {
            out.truncate(entryStart);
            continue;
        }
        first = false;
    }
    out.ascii('}');
}

// Member names of the records being read, by depth and position: the
// elements of a list mostly repeat the same names in the same (sorted) order,
// so a name is decoded once and then shared instead of decoded per record.
class MemberNames
{
public:
    // A copy (shared, not decoded again): the entry changes with the next name read here.
    QString name(int depth, int position, const char *key, int size)
    {
        if (depth >= m_levels.size())
            m_levels.resize(depth + 1);
        QVector<Entry> &level = m_levels[depth];
        if (position >= level.size())
            level.resize(position + 1);
        Entry &entry = level[position];
        if (entry.utf8.size() != size || std::memcmp(entry.utf8.constData(), key, size_t(size)) != 0) {
            entry.utf8 = QByteArray(key, size);
            entry.name = QString::fromUtf8(key, size);
        }
        return entry.name;
    }

private:
    struct Entry
    {
        QByteArray utf8;
        QString name;
    };
    QVector<QVector<Entry>> m_levels;
};

HSharedPtr recordFromJSON(const Json::Value &value, const QString &className, int depth);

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
void setArrayMember(CHIntent &object, const QString &name, const Json::Value &array, int depth)
{
    HIntentList objects;
    QStringList texts;
    for (const Json::Value &element : array) {
        switch (element.type()) {
        case Json::nullValue:
            break;
        case Json::objectValue: {
            const HSharedPtr child = recordFromJSON(element, name, depth + 1);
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

void setMember(CHIntent &object, const QString &name, const Json::Value &value, int depth)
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
        const HSharedPtr child = recordFromJSON(value, name, depth + 1);
        if (child)
            object.adoptHIntent(name, child);
        break;
    }
    case Json::arrayValue:
        setArrayMember(object, name, value, depth);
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
    TextSink sink(out);
    appendObject(sink, *this);
    return out;
}

QByteArray CHIntent::toJSONUtf8() const
{
    QByteArray out;
    Utf8Sink sink(out);
    appendObject(sink, *this);
    return out;
}

QString CHIntent::escapeJSONString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    TextSink sink(out);
    appendEscaped(sink, text);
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

namespace {

thread_local MemberNames *t_names = nullptr;

HSharedPtr recordFromJSON(const Json::Value &value, const QString &className, int depth)
{
    if (!value.isObject())
        return HSharedPtr();
    HSharedPtr object(CHIntent::createByClassName(className, true));
    int position = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++position) {
        const char *end = nullptr;
        const char *key = it.memberName(&end);
        setMember(*object, t_names->name(depth, position, key, static_cast<int>(end - key)), *it, depth);
    }
    return object;
}

} // namespace

HSharedPtr CHIntent::fromJSONValue(const Json::Value &value, const QString &className)
{
    // A set of names per read: a read begun within another (a constructor of
    // a class being read may read a document of its own) keeps its own places.
    MemberNames names;
    MemberNames *const outer = t_names;
    t_names = &names;
    struct Restore
    {
        MemberNames *outer;
        ~Restore() { t_names = outer; }
    } restore{outer};
    return recordFromJSON(value, className, 0);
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
    const QByteArray text = object->toJSONUtf8();
    ZUV_LOG_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
    const bool written = CGlobal::writeFileAtomically(text, path, kDocumentMode);
    if (ok)
        *ok = written;
}

bool CHIntent::removeJSONDocument(const QString &documentName)
{
    return CGlobal::deleteFile(documentPath(documentName));
}
