// XML files come from the update manager (reports, bundle descriptions). The
// plain reader must survive any bytes; what it yields must survive the typed
// form's round trip, and the other two readers must not fail on the same input.
#include "hintent.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

// The stream reader lets some characters through that XML 1.0 cannot carry
// (control characters in names); text holding them is not expected back.
static bool representable(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

// Member names, kinds and texts in a fixed order, so two records compare
// whatever their member tables' iteration order is.
static QString canonical(const CHIntent &record)
{
    QString out = record.getClassName() + QLatin1Char('{');
    QStringList names = record.getMemberNames();
    names.sort();
    for (const QString &name : names) {
        out += name + QLatin1Char(':') + QString::number(record.getMemberType(name)) + QLatin1Char('=');
        const int type = record.getMemberType(name);
        if (type == g_hsharedPtrTypeId) {
            out += canonical(*record.getHIntent(name));
        } else if (type == g_hintentListTypeId) {
            for (const HSharedPtr &item : record.getHIntentList(name))
                out += canonical(*item) + QLatin1Char(',');
        } else if (type == QMetaType::QStringList) {
            for (const QString &item : record.getStringList(name))
                out += QString::number(item.size()) + QLatin1Char(':') + item;
        } else {
            out += record.getString(name);
        }
        out += QLatin1Char(';');
    }
    // CDATA cannot carry a carriage return: the parser turns it into a line feed.
    return out.replace(QLatin1Char('\r'), QLatin1Char('\n')) + QLatin1Char('}');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QXmlStreamReader reader(bytes);
    const HSharedPtr record = CHIntent::readXML(reader, true);
    if (record) {
        record->toXMLString(true);
        const QString expected = canonical(*record);
        if (representable(expected)) {
            const HSharedPtr typed = CHIntent::fromTypedXMLString(record->toXMLString(false));
            if (!typed)
                std::abort();
            if (CHIntent::registeredClassNames().isEmpty() && canonical(*typed) != expected)
                std::abort();
        }
    }
    QXmlStreamReader typedReader(bytes);
    CHIntent::readXML(typedReader, false);
    CHIntent::fromAutoTypedXMLString(QString::fromUtf8(bytes));
    return 0;
}
