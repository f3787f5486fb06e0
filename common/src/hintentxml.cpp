// XML forms of CHIntent: the plain form that reads the update manager's reports
// and writes small files of our own, and the typed form that keeps class names
// and member kinds.
#include "hintent.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

// Each element level is one recursion of the readers; input nested deeper
// than this is refused like malformed input instead of exhausting the stack.
const int kMaxElementDepth = 1000;

// Plain keeps attributes, joins all text of an element and makes general records. AutoTyped passes
// attributes over, keeps the last run of text, creates records by class name and converts text to
// the kind a member already has.
enum class ReadMode { Plain, AutoTyped };

// An attribute size is stored as the member size__attr, which keeps it apart from a child element
// size. The plain writer looks for the suffix to turn it back into an attribute.
const QString kAttrSuffix = QStringLiteral("__attr");
// Holds an element's own text when the element also has attributes: the text of file goes to
// file__value.
const QString kValueSuffix = QStringLiteral("__value");
const QString kTypedElement = QStringLiteral("CHIntent");
const QString kMemberElement = QStringLiteral("Member");

// "%g" with six significant digits, independent of the locale.
QString doubleText(double value)
{
    // Negative zero compares equal to 0, so only the sign bit tells the two apart.
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0"); // Qt drops the sign the C library keeps
    // Six digits lose precision: 1234567.0 is written as 1.23457e+06 and reads back as 1234570.
    return QString::number(value, 'g', 6);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Text of a scalar member as the plain form writes it; empty for other kinds.
QString scalarText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::LongLong: return QString::number(value.toLongLong());
    case QMetaType::Double: return doubleText(value.toDouble());
    case QMetaType::Bool: return boolText(value.toBool());
    default: return value.toString();
    }
}

bool isScalar(int type)
{
    return type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Bool
           || type == QMetaType::QString;
}

// "True" for an integer of 1 or more, or the word true in any case.
bool boolFromText(const QString &text)
{
    // The number is tried first, so "2" is true, "0" and "-3" are false, and "TRUE" falls through
    // to the word.
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber, 10);
    if (isNumber)
        return number >= 1;
    return text.toLower() == QLatin1String("true");
}

bool stopped(const QXmlStreamReader &reader) { return reader.atEnd() || reader.hasError(); }

// Moves from the document start to the root element: comments, processing
// instructions, a document type declaration and white space before it are
// passed over.
bool advanceToElement(QXmlStreamReader &reader)
{
    while (!stopped(reader)) {
        reader.readNext();
        if (reader.isStartElement())
            return true;
        // Text other than white space before the root element means this is no usable document.
        if (reader.isCharacters() && !reader.isWhitespace())
            return false;
        if (reader.isEndElement() || reader.isEndDocument())
            return false;
    }
    return false;
}

// Passes over everything up to the end tag of the element the reader is in.
bool skipToEndTag(QXmlStreamReader &reader)
{
    while (!stopped(reader)) {
        reader.readNext();
        if (reader.isEndElement())
            return true;
        // skipCurrentElement takes the inner element's end tag with it, so the next end tag seen
        // here belongs to the enclosing element.
        if (reader.isStartElement())
            reader.skipCurrentElement();
    }
    return false;
}

// ---- Plain and auto-typed readers ----
// The records the readers make are their own: stored as they are, never cloned.

void storeRepetition(CHIntent &parent, const QString &name, const HSharedPtr &own,
                     const QString &text, int type)
{
    // The kind of the existing member decides what happens. For three elements a with the texts x,
    // y and z, the first is stored as a string, the second turns it into the list x, y, and the
    // third is appended below.
    if (type == QMetaType::QString) {
        parent.convertMemberToList(name);
        parent.addStringListItem(name, text);
    } else if (type == QMetaType::QStringList) {
        parent.addStringListItem(name, text);
    } else if (type == g_hsharedPtrTypeId) {
        // The record read first becomes the list's first item as it is.
        const HSharedPtr first = parent.getHIntent(name);
        // first keeps the record alive while its member is removed, which frees the name for a
        // member of the list kind.
        parent.removeMember(name);
        parent.adoptHIntentList(name, HIntentList{first});
        // A repetition that holds text alone has no record, so the list is then made with the
        // first record only.
        if (own)
            parent.adoptHIntentListItem(name, own);
    } else if (type == g_hintentListTypeId && own) {
        parent.adoptHIntentListItem(name, own);
    }
}

// The auto-typed reader converts a repeated element's text into the kind the
// parent's member already has; false when the kind is not one it converts.
bool storeConverted(CHIntent &parent, const QString &name, const QString &text, int type)
{
    // Single values are replaced by the latest text, list members grow by one item. Text that is
    // not a number changes nothing, yet the method still returns true, so the caller does not try
    // to store it another way.
    bool converts = false;
    if (type == QMetaType::LongLong || type == g_intListTypeId) {
        const qlonglong value = text.toLongLong(&converts, 10);
        if (converts)
            type == QMetaType::LongLong ? parent.setLongLong(name, value)
                                        : parent.addIntListItem(name, value);
    } else if (type == QMetaType::Double || type == g_doubleListTypeId) {
        const double value = text.toDouble(&converts);
        if (converts)
            type == QMetaType::Double ? parent.setDouble(name, value)
                                      : parent.addDoubleListItem(name, value);
    } else if (type == QMetaType::Bool) {
        parent.setBool(name, boolFromText(text));
    } else if (type == g_boolListTypeId) {
        const qlonglong value = text.toLongLong(&converts, 10);
        if (converts)
            parent.addBoolListItem(name, value >= 1);
    } else {
        // Strings, string lists, records and record lists are left to storeRepetition.
        return false;
    }
    return true;
}

// Called once an element has been read completely. The first element of a name creates the member,
// later ones are converted or collected according to the kind the member has by then.
void storeInParent(CHIntent &parent, const QString &name, const HSharedPtr &own,
                   const QString &text, ReadMode mode)
{
    const int type = parent.getMemberType(name);
    if (type == 0) {
        // An element that produced a record is stored as that record, a bare one as its text.
        if (own)
            parent.adoptHIntent(name, own);
        else
            parent.setString(name, text);
        return;
    }
    if (mode == ReadMode::AutoTyped && storeConverted(parent, name, text, type))
        return;
    storeRepetition(parent, name, own, text, type);
}

// Reports repeat the same element and attribute names thousands of times:
// each is held once and shared by every record that uses it.
class NameCache
{
public:
    // QString shares its buffer between copies, so handing out the copy in the set lets equal
    // names use one buffer. The first caller's string is the one that goes into the set.
    QString shared(const QString &name)
    {
        const auto found = m_names.constFind(name);
        if (found != m_names.constEnd())
            return *found;
        m_names.insert(name);
        return name;
    }
    QString shared(const QStringRef &name) { return shared(name.toString()); }

private:
    QSet<QString> m_names;
};

// Reads one element with everything in it, up to and including its end tag, and stores the result
// in parent itself. With a name given, the reader must stand on that element's start tag; an empty
// name makes it look for the root. Once *ended is set, all outer levels return null as well, so no
// half-read tree comes out.
HSharedPtr readElement(QXmlStreamReader &reader, QString &elementName, HSharedPtr &parent,
                       bool *ended, ReadMode mode, int depth, NameCache &names)
{
    if (elementName.isEmpty()) {
        if (!advanceToElement(reader)) {
            *ended = true;
            return HSharedPtr();
        }
        elementName = reader.name().toString();
    }
    // The root has depth 0, so depth 1000 is still read and 1001 is refused.
    if (depth > kMaxElementDepth) {
        *ended = true;
        return HSharedPtr();
    }
    // The reader offers attributes only while it stands on the start tag, so they are copied
    // before the next readNext.
    const QXmlStreamAttributes attributes =
        mode == ReadMode::Plain ? reader.attributes() : QXmlStreamAttributes();
    HSharedPtr own;
    QString text;
    for (;;) {
        reader.readNext();
        // Input that stops before this element's end tag is a failure, not a shorter element.
        if (stopped(reader)) {
            *ended = true;
            return HSharedPtr();
        }
        if (reader.isStartElement()) {
            // The record is made at the first child, so an element with text alone costs none.
            if (!own) {
                own = mode == ReadMode::Plain ? HSharedPtr::create(elementName)
                                              : HSharedPtr(CHIntent::createByClassName(elementName, true));
            }
            QString childName = names.shared(reader.name());
            // The return value is not needed: the child has already stored itself in own, its
            // parent. childName is not empty, so the call begins at the current start tag.
            readElement(reader, childName, own, ended, mode, depth + 1, names);
            if (*ended)
                return HSharedPtr();
        } else if (reader.isCharacters()) {
            // Comments and child elements split text into several runs. Plain joins them, so a, a
            // child and then c give "ac"; AutoTyped keeps the last run.
            if (mode == ReadMode::Plain)
                text += reader.text();
            else
                text = reader.text().toString();
        } else if (reader.isEndElement()) {
            break; // children consume their own end tags, so this one is ours
        }
    }
    // Taken before attributes can create a record, because the root handling below must tell the
    // two reasons for a record apart.
    const bool hasChildren = !own.isNull();
    // An element file with the attribute size="3" and the text abc becomes a record file with
    // size__attr "3" and file__value "abc".
    if (!attributes.isEmpty()) {
        if (!own)
            own = HSharedPtr::create(elementName);
        for (const QXmlStreamAttribute &attribute : attributes)
            own->setString(names.shared(attribute.name() + kAttrSuffix), attribute.value().toString());
        if (!text.isEmpty())
            own->setString(names.shared(elementName + kValueSuffix), text);
    }
    if (parent) {
        storeInParent(*parent, elementName, own, text, mode);
        return own;
    }
    // A root with text alone has no record to return, so one is made around it: count with the
    // text 5 gives a record "anonymous" whose member count is "5".
    if (!hasChildren && attributes.isEmpty()) {
        HSharedPtr anonymous(new CHIntent(QStringLiteral("anonymous")));
        anonymous->setString(elementName, text);
        return anonymous;
    }
    return own;
}

HSharedPtr readDocument(QXmlStreamReader &reader, ReadMode mode)
{
    // Moves onto the start of the document; on an error the loop ends too, and readElement then
    // finds nothing to read and sets ended.
    while (!stopped(reader) && reader.readNext() != QXmlStreamReader::StartDocument) {
    }
    bool ended = false;
    QString name;
    // A null parent marks the root, whose record is returned instead of being stored.
    HSharedPtr noParent;
    NameCache names;
    const HSharedPtr result = readElement(reader, name, noParent, &ended, mode, 0, names);
    return ended ? HSharedPtr() : result;
}

// ---- Typed reader ----

HSharedPtr readTyped(QXmlStreamReader &reader, QString &elementName, bool *ended, int depth);

// Entered on the member's start tag and left on its end tag. Items are gathered in a local list of
// their kind and handed to target at the end, so a failure part way leaves target untouched.
void readTypedList(QXmlStreamReader &reader, const QString &listKind, const QString &memberName,
                   HSharedPtr &target, bool *ended, int depth)
{
    QStringList texts;
    IntList numbers;
    DoubleList doubles;
    BoolList bools;
    HIntentList objects;
    const bool objectList = listKind == QLatin1String("HIntentList");
    for (;;) {
        reader.readNext();
        if (stopped(reader)) {
            *ended = true;
            return;
        }
        // Each branch below consumes its item's end tag, so the first end tag seen here is the
        // member's own.
        if (reader.isEndElement())
            break;
        if (!reader.isStartElement())
            continue;
        const QString item = reader.name().toString().toLower();
        if (objectList) {
            if (item != QLatin1String("chintent")) {
                reader.skipCurrentElement();
                continue;
            }
            // The name goes on in its original case. readTyped creates an object for the exact
            // spelling CHIntent only; for another spelling it returns null, and nothing is
            // appended.
            QString name = reader.name().toString();
            const HSharedPtr child = readTyped(reader, name, ended, depth + 1);
            if (*ended)
                return;
            if (child)
                objects.append(child);
            continue;
        }
        // Elements inside an item are passed over and their text is left out, while a scalar
        // member with an element inside fails the whole read.
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        if (reader.hasError()) {
            *ended = true;
            return;
        }
        // A number that does not convert is left out, so the items "1", "x", "3" of an IntList
        // give a list of two.
        bool converts = false;
        if (listKind == QLatin1String("StringList") && item == QLatin1String("string")) {
            texts.append(text);
        } else if (listKind == QLatin1String("IntList") && item == QLatin1String("qlonglong")) {
            const qlonglong value = text.toLongLong(&converts, 10);
            if (converts)
                numbers.append(value);
        } else if (listKind == QLatin1String("DoubleList") && item == QLatin1String("double")) {
            const double value = text.toDouble(&converts);
            if (converts)
                doubles.append(value);
        } else if (listKind == QLatin1String("BoolList") && item == QLatin1String("bool")) {
            bools.append(boolFromText(text));
        }
    }
    // Without a target the items were read only to bring the reader past them.
    if (!target)
        return;
    // The member is set even when the list is empty, so an empty list survives writing and
    // reading. The last branch takes what remains as BoolList; readTyped has asked isListKind
    // before.
    if (objectList)
        target->adoptHIntentList(memberName, objects);
    else if (listKind == QLatin1String("StringList"))
        target->setStringList(memberName, texts);
    else if (listKind == QLatin1String("IntList"))
        target->setIntList(memberName, numbers);
    else if (listKind == QLatin1String("DoubleList"))
        target->setDoubleList(memberName, doubles);
    else
        target->setBoolList(memberName, bools);
}

// These are the Type values writeTypedXML gives its lists, compared with case. A new list kind
// needs its place here, in readTypedList and in the writer.
bool isListKind(const QString &type)
{
    return type == QLatin1String("StringList") || type == QLatin1String("IntList")
           || type == QLatin1String("DoubleList") || type == QLatin1String("BoolList")
           || type == QLatin1String("HIntentList");
}

void setTypedScalar(CHIntent &object, const QString &name, const QString &type, const QString &text)
{
    // A number that does not convert leaves the member as it was, and so does a Type that is not
    // listed here.
    bool converts = false;
    if (type == QLatin1String("Bool")) {
        object.setBool(name, boolFromText(text));
    } else if (type == QLatin1String("Double")) {
        const double value = text.toDouble(&converts);
        if (converts)
            object.setDouble(name, value);
    } else if (type == QLatin1String("LongLong")) {
        const qlonglong value = text.toLongLong(&converts, 10);
        if (converts)
            object.setLongLong(name, value);
    } else if (type == QLatin1String("String")) {
        object.setString(name, text);
    }
}

// A "Member" of kind CHIntent holds at most one nested "CHIntent" element.
bool readNestedMember(QXmlStreamReader &reader, const QString &name, const HSharedPtr &object,
                      bool *ended, int depth)
{
    while (!stopped(reader)) {
        reader.readNext();
        // The member ended without an object inside, which is how the writer stores a null record.
        // That is a success with nothing set.
        if (reader.isEndElement())
            return true;
        if (!reader.isStartElement())
            continue;
        if (reader.name() != kTypedElement) {
            reader.skipCurrentElement();
            continue;
        }
        QString childName = reader.name().toString();
        const HSharedPtr child = readTyped(reader, childName, ended, depth + 1);
        if (*ended)
            return false;
        // child is null without an error for CType "NULL"; the member is then not touched.
        if (child && object)
            object->adoptHIntent(name, child);
        // One nested object has been taken. Whatever follows it is passed over, and the reader
        // ends on the member's end tag as readTyped expects.
        return skipToEndTag(reader);
    }
    return false;
}

// Reads one typed object up to its end tag. A null result has two meanings: with *ended set the
// input was broken or too deep, without it the element simply stands for no object.
HSharedPtr readTyped(QXmlStreamReader &reader, QString &elementName, bool *ended, int depth)
{
    if (elementName.isEmpty()) {
        if (!advanceToElement(reader)) {
            *ended = true;
            return HSharedPtr();
        }
        elementName = reader.name().toString();
    }
    if (depth > kMaxElementDepth) {
        *ended = true;
        return HSharedPtr();
    }
    // Copied now because the attributes are gone after the next readNext.
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString className = attributes.hasAttribute(QStringLiteral("CType"))
                                  ? attributes.value(QStringLiteral("CType")).toString()
                                  : QStringLiteral("NULL");
    // Only a CType that is present and says "NULL" means no object. A missing CType gets the same
    // word as class name but goes on to createByClassName below.
    if (attributes.hasAttribute(QStringLiteral("CType")) && className == QLatin1String("NULL")) {
        // Takes the element's end tag too, which leaves the reader where a normally read object
        // would.
        reader.skipCurrentElement();
        if (reader.hasError())
            *ended = true;
        return HSharedPtr();
    }
    HSharedPtr object;
    // For an element of another name object stays null: its members are still read, which keeps
    // the reader in step, but they are stored nowhere.
    if (elementName == kTypedElement)
        object = HSharedPtr(CHIntent::createByClassName(className, true));
    int passedOver = 0; // elements of other names, whose inner elements are walked too
    for (;;) {
        reader.readNext();
        if (stopped(reader)) {
            *ended = true;
            return HSharedPtr();
        }
        // For a wrapper W around a Member, the start of W raises the count to 1, the Member is
        // read as usual and the end of W lowers it to 0. The next end tag is then the object's own
        // and ends the loop.
        if (reader.isEndElement()) {
            if (passedOver == 0)
                break;
            --passedOver;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        if (reader.name() != kMemberElement) {
            ++passedOver;
            continue;
        }
        const QXmlStreamAttributes member = reader.attributes();
        const QString type = member.value(QStringLiteral("Type")).toString();
        const QString name = member.value(QStringLiteral("Name")).toString();
        // Each of the three ways of reading a member consumes its end tag. One that did not would
        // have that tag taken here for the end of the object.
        if (isListKind(type)) {
            readTypedList(reader, type, name, object, ended, depth);
        } else if (type == kTypedElement) {
            if (!readNestedMember(reader, name, object, ended, depth))
                *ended = true;
        } else {
            // A scalar holds text alone; an element inside it is an error that ends the whole
            // read.
            const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError())
                *ended = true;
            else if (object)
                setTypedScalar(*object, name, type, text);
        }
        if (*ended)
            return HSharedPtr();
    }
    return object;
}

} // namespace

// ---- Writers ----

QString CHIntent::toXMLString(bool plain) const
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (plain)
        writePlainXML(writer, QString());
    else
        writeTypedXML(writer);
    return text;
}

// Must run directly after writeStartElement, since the writer takes attributes only until the
// first content of the element is written. size__attr is written as the attribute size.
void CHIntent::writeXMLAttributes(QXmlStreamWriter &writer) const
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (it.key().contains(kAttrSuffix))
            writer.writeAttribute(QString(it.key()).remove(kAttrSuffix), scalarText(*it));
    }
}

// Writes the shape the plain reader understands. Kinds are not recorded, so a number or a bool
// comes back from that reader as a string.
void CHIntent::writePlainXML(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName.isEmpty() ? m_className : elementName);
    writeXMLAttributes(writer);
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString &name = it.key();
        const int type = it->userType();
        // Attributes were written above, and system members have no place in the plain form.
        if (isSystemMember(name) || name.contains(kAttrSuffix) || !it->isValid())
            continue;
        // The counterpart of the reader's __value member: the text goes directly into this
        // element, not into a child.
        if (type == QMetaType::QString && name.contains(kValueSuffix)) {
            writer.writeCharacters(it->toString());
        } else if (isScalar(type)) {
            writer.writeTextElement(name, scalarText(*it));
        } else if (type == QMetaType::QStringList) {
            // A list becomes repeated elements of one name, which storeRepetition gathers again. A
            // list of one item reads back as a single member, and an empty list leaves no trace.
            for (const QString &item : it->toStringList()) {
                writer.writeStartElement(name);
                writer.writeCDATA(item);
                writer.writeEndElement();
            }
        } else if (type == g_intListTypeId) {
            for (qlonglong item : it->value<IntList>())
                writer.writeTextElement(name, QString::number(item));
        } else if (type == g_doubleListTypeId) {
            for (double item : it->value<DoubleList>())
                writer.writeTextElement(name, doubleText(item));
        } else if (type == g_boolListTypeId) {
            for (bool item : it->value<BoolList>())
                writer.writeTextElement(name, boolText(item));
        } else if (type == g_hsharedPtrTypeId) {
            // The child is written under the member's name; its own class name is lost in this
            // form.
            if (const HSharedPtr child = it->value<HSharedPtr>())
                child->writePlainXML(writer, name);
        } else if (type == g_hintentListTypeId) {
            for (const HSharedPtr &child : it->value<HIntentList>()) {
                if (child)
                    child->writePlainXML(writer, name);
            }
        }
    }
    writer.writeEndElement();
}

namespace {

template <typename L, typename F>
void writeTypedItems(QXmlStreamWriter &writer, const char *kind, const char *item, const L &list,
                     F text)
{
    // The attribute has to precede the items, because the first child element closes the start
    // tag.
    writer.writeAttribute(QStringLiteral("Type"), QLatin1String(kind));
    for (const auto &value : list)
        writer.writeTextElement(QLatin1String(item), text(value));
}

} // namespace

// Writes each valid member with its name and kind, the system members included, so that readTyped
// can rebuild an object of the same class. The Type words and item names must stay equal to those
// compared in readTypedList, setTypedScalar and isListKind.
void CHIntent::writeTypedXML(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(kTypedElement);
    writer.writeAttribute(QStringLiteral("CType"), m_className);
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (!it->isValid())
            continue;
        const int type = it->userType();
        writer.writeStartElement(kMemberElement);
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        if (type == QMetaType::LongLong) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("LongLong"));
            writer.writeCharacters(QString::number(it->toLongLong()));
        } else if (type == QMetaType::Bool) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Bool"));
            // boolFromText ignores case, so the capital letter here makes no difference when
            // reading.
            writer.writeCharacters(it->toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        } else if (type == QMetaType::Double) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("Double"));
            writer.writeCharacters(doubleText(it->toDouble()));
        } else if (type == QMetaType::QString) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("String"));
            // CDATA keeps markup characters and line breaks readable. The writer splits text
            // containing the closing sequence into several sections, and readElementText joins
            // them again.
            writer.writeCDATA(it->toString());
        } else if (type == QMetaType::QStringList) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("StringList"));
            for (const QString &item : it->toStringList()) {
                writer.writeStartElement(QStringLiteral("string"));
                writer.writeCDATA(item);
                writer.writeEndElement();
            }
        } else if (type == g_intListTypeId) {
            writeTypedItems(writer, "IntList", "qlonglong", it->value<IntList>(),
                            [](qlonglong v) { return QString::number(v); });
        } else if (type == g_doubleListTypeId) {
            writeTypedItems(writer, "DoubleList", "double", it->value<DoubleList>(), doubleText);
        } else if (type == g_boolListTypeId) {
            writeTypedItems(writer, "BoolList", "bool", it->value<BoolList>(), boolText);
        } else if (type == g_hintentListTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), QStringLiteral("HIntentList"));
            // The items are complete CHIntent elements with their own CType, so one list can hold
            // objects of different classes. Null items are left out.
            for (const HSharedPtr &child : it->value<HIntentList>()) {
                if (child)
                    child->writeTypedXML(writer);
            }
        } else if (type == g_hsharedPtrTypeId) {
            writer.writeAttribute(QStringLiteral("Type"), kTypedElement);
            // A null record leaves the member element empty, which readNestedMember accepts as
            // nothing to set.
            if (const HSharedPtr child = it->value<HSharedPtr>())
                child->writeTypedXML(writer);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// ---- Readers ----

HSharedPtr CHIntent::readXML(QXmlStreamReader &reader, bool plain)
{
    // The plain form goes through readDocument and its name cache; the typed reader below needs no
    // cache, as it takes member names from attributes.
    if (plain)
        return readDocument(reader, ReadMode::Plain);
    while (!stopped(reader) && reader.readNext() != QXmlStreamReader::StartDocument) {
    }
    bool ended = false;
    QString name;
    const HSharedPtr result = readTyped(reader, name, &ended, 0);
    // An error may show after part of the object has been read; the part is dropped, so the caller
    // gets a whole object or null.
    return ended ? HSharedPtr() : result;
}

// For callers already inside a document. The reader must stand on the start tag of elementName;
// with an empty name the next element is looked for and its name is written back. If parent is
// set, the record is also stored there.
HSharedPtr CHIntent::readPlainXMLElement(QXmlStreamReader &reader, QString &elementName,
                                         HSharedPtr &parent, bool *ended)
{
    // Stands in when the caller passes no flag; a failure then shows only as a null result.
    bool local = false;
    NameCache names;
    return readElement(reader, elementName, parent, ended ? ended : &local, ReadMode::Plain, 0, names);
}

// Like readPlainXMLElement, but attributes are passed over and text is converted to the kind the
// member in parent already has.
HSharedPtr CHIntent::readAutoTypedXMLElement(QXmlStreamReader &reader, QString &elementName,
                                             HSharedPtr &parent, bool *ended)
{
    bool local = false;
    NameCache names;
    return readElement(reader, elementName, parent, ended ? ended : &local, ReadMode::AutoTyped, 0, names);
}

// Takes no parent: the object is only returned, and storing it is up to the caller. Depth starts
// at 0 here, whatever the nesting of the surrounding document.
HSharedPtr CHIntent::readTypedXMLElement(QXmlStreamReader &reader, QString &elementName,
                                         bool *ended)
{
    bool local = false;
    return readTyped(reader, elementName, ended ? ended : &local, 0);
}

// The reader must stand on the start tag of the member element, and listKind must be one of the
// names isListKind knows. target receives the list under memberName once the end tag is reached.
void CHIntent::readTypedXMLList(QXmlStreamReader &reader, const QString &listKind,
                                const QString &memberElementName, const QString &memberName,
                                HSharedPtr &target, bool *ended)
{
    Q_UNUSED(memberElementName); // items consume their own end tags, so the next one is the member's
    bool local = false;
    readTypedList(reader, listKind, memberName, target, ended ? ended : &local, 0);
}

HSharedPtr CHIntent::fromXMLString(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readXML(reader, true);
}

HSharedPtr CHIntent::fromTypedXMLString(const QString &text)
{
    // Text of blanks alone counts as empty here and gives null without starting a reader.
    if (text.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readXML(reader, false);
}

HSharedPtr CHIntent::fromAutoTypedXMLString(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    // Goes to readDocument directly, because readXML offers only the plain and the typed form.
    return readDocument(reader, ReadMode::AutoTyped);
}

HSharedPtr CHIntent::loadXMLFile(const QString &path)
{
    if (path.isEmpty())
        return HSharedPtr();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return HSharedPtr();
    // The reader pulls from the file while parsing, so file must stay open until readXML returns;
    // it closes when it goes out of scope. A file that cannot be opened and one that cannot be
    // parsed both give null.
    QXmlStreamReader reader(&file);
    return readXML(reader, true);
}
