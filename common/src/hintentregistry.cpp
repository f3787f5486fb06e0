// The class registry of CHIntent: prototypes by class name, creation by name
// and the check of a record against its prototype before it is saved.
#include "hintent.h"

#include <QDebug>
#include <QTextCodec>

#include <cstdio>
#include <typeinfo>

// Created by the first registration and never freed: prototypes live until exit.
QHash<QString, HSharedPtr> *g_hintentClassRegistry = nullptr;

namespace {

// The text goes in as an argument to "%s", so a percent sign in a member name is printed and not
// read as a format.
void printLine(const QString &text) { std::printf("%s", text.toUtf8().constData()); }

// Returned by value: the temporary lives until the end of the full expression, so constData() on
// it stays valid for the printf call it is passed to.
QByteArray utf8(const QString &text) { return text.toUtf8(); }

} // namespace

void CHIntent::registerClass(const QString &className, const HSharedPtr &prototype)
{
    // The first registration also does the one-time setup, so the codec and the type registration
    // are in place before a prototype is stored.
    if (!g_hintentClassRegistry) {
        g_hintentClassRegistry = new QHash<QString, HSharedPtr>();
        registerHIntentTypes();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    // The first prototype under a name wins; a later one with the same name is dropped without a
    // message.
    if (!g_hintentClassRegistry->contains(className))
        g_hintentClassRegistry->insert(className, prototype);
}

bool CHIntent::isClassRegistered(const QString &className)
{
    return g_hintentClassRegistry && g_hintentClassRegistry->contains(className);
}

HSharedPtr CHIntent::getPrototype(const QString &className)
{
    // Null both before the first registration and for an unknown name. The result is the
    // registry's own object, not a copy: changing its members changes what later saves are checked
    // against.
    return g_hintentClassRegistry ? g_hintentClassRegistry->value(className) : HSharedPtr();
}

QStringList CHIntent::registeredClassNames()
{
    return g_hintentClassRegistry ? g_hintentClassRegistry->keys() : QStringList();
}

// The caller owns the returned object. The JSON reader asks for the fallback, so an object under
// an unregistered key still becomes a plain record; the row loader passes false and gets null
// instead.
CHIntent *CHIntent::createByClassName(const QString &className, bool fallbackToPlain)
{
    const HSharedPtr prototype = getPrototype(className);
    if (prototype) {
        CHIntent *record = prototype->newInstance();
        // The record takes the name it was looked up by, so validateForSave finds the same
        // prototype again whatever name newInstance gave it.
        record->setClassName(className);
        return record;
    }
    return fallbackToPlain ? new CHIntent(className) : nullptr;
}

void CHIntent::printRegisteredClasses()
{
    if (!g_hintentClassRegistry)
        return;
    for (auto it = g_hintentClassRegistry->cbegin(); it != g_hintentClassRegistry->cend(); ++it)
        qDebug() << it.key() << "=" << (it.value() ? it.value()->getClassName() : QString());
}

// Walks the prototype's member table itself (in the order its member names
// have) instead of lists of names: a save validates every record of its tree.
bool CHIntent::validateForSave() const
{
    // insert and save run this before they take a connection, so a rejected record never reaches
    // the database.
    const HSharedPtr prototype = getPrototype(m_className);
    if (!prototype) {
        std::printf("Save failed : class %s is not registered with CHIntent\n",
                    utf8(m_className).constData());
        return false;
    }
    const QHash<QString, QVariant> &registered = prototype->memberTable();
    // With equal counts, finding each registered name below also rules out extra members.
    // Registered {a, b} against {a, c} passes here with 2 and 2, then fails because b is not
    // found.
    if (!registered.isEmpty() && registered.size() != m_members.size()) {
        printLine(QString("Save failed : Original registered members list:\n %1 \n Current saveing "
                          "members list: \n %2 \n")
                      .arg(prototype->getMemberNames().join("\n"), getMemberNames().join("\n")));
        return false;
    }
    if (registered.isEmpty())
        return m_members.isEmpty();
    for (auto it = registered.cbegin(); it != registered.cend(); ++it) {
        const QString &name = it.key();
        const QVariant *value = findMember(name);
        // 0 is also the type of a variant without a value, so a missing member and an empty one
        // are refused alike.
        const int type = value ? value->userType() : 0;
        if (type == 0 || type != it->userType()) {
            std::printf("Save failed : %s registered member %s type is different from the saving "
                        "member type\n",
                        utf8(m_className).constData(), utf8(name).constData());
            return false;
        }
        // Nested records are checked against the prototypes of their own classes; a null child
        // passes this check.
        if (type == g_hsharedPtrTypeId) {
            const HSharedPtr child = value->value<HSharedPtr>();
            if (child && !child->validateForSave())
                return false;
        } else if (type == g_hintentListTypeId) {
            const HIntentList list = value->value<HIntentList>();
            const CHIntent *first = nullptr;
            for (int j = 0; j < list.size(); ++j) {
                const CHIntent *element = list.at(j).data();
                if (!element)
                    continue;
                if (!first)
                    first = element;
                if (element->validateForSave())
                    continue;
                // Compared only once an element has failed its own check: this adds a hint to the
                // output, and the result is false either way. A list of mixed classes passes when
                // each element is valid.
                if (typeid(*element) != typeid(*first)) {
                    std::printf("Save failed : HIntent array %s has mismatched objects. Array start "
                                "with = %s got one %s at index %d\n",
                                utf8(name).constData(), typeid(*first).name(),
                                typeid(*element).name(), j);
                }
                return false;
            }
        }
    }
    return true;
}
