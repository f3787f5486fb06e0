/*
 * Turns one repository member, as the store adapter answers it, into the flat members of an
 * install-set entry. readRepositoryMember fetches the answer and hands it to copyRepositoryMember,
 * which copies texts first and then the flag, size and lists, renaming members and converting
 * words to codes through two small tables. Members the answer lacks are skipped, so the defaults
 * set by the constructor, or whatever the target held before, stay in place. The adapter must be
 * set before a read, or the read does nothing.
 */
#include "qmxinstallsetcomponent.h"

#include "pagefield.h"
#include "vsqadapter.h"

#include <QStringList>

namespace {

// Must stay above s_registered: objects of one source file are initialised in order of definition,
// and the registration is given this pointer.
HSharedPtr s_prototype;
const bool s_registered = registerHIntentPrototype<CQMXInstallSetComponent>(
    s_prototype, QStringLiteral("CQMXInstallSetComponent"));

struct NamedValue
{
    int value;
    const char *text;
};

const NamedValue kActivates[] = {
    {CQMXInstallSetComponent::Immediately, "Immediately"},
    {CQMXInstallSetComponent::AfterReboot, "AfterReboot"},
    {CQMXInstallSetComponent::AfterDeviceReset, "AfterDeviceReset"},
    {CQMXInstallSetComponent::AfterHardPowerCycle, "AfterHardPowerCycle"},
};

const NamedValue kCriticality[] = {
    {CQMXInstallSetComponent::Optional, "Optional"},
    {CQMXInstallSetComponent::Recommended, "Recommended"},
    {CQMXInstallSetComponent::Critical, "Critical"},
};

// Letter case is ignored, so "critical" gives 3. Returning 0 for no match works only while no
// table entry uses 0 as its value.
template <size_t N> int valueOf(const NamedValue (&table)[N], const QString &text)
{
    for (const NamedValue &entry : table) {
        if (text.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0)
            return entry.value;
    }
    return 0;
}

// Codes without an entry, 0 included, give "unknown", which valueOf turns back into 0.
template <size_t N> QString textOf(const NamedValue (&table)[N], int value)
{
    for (const NamedValue &entry : table) {
        if (entry.value == value)
            return QString::fromLatin1(entry.text);
    }
    return QStringLiteral("unknown");
}

// A non-empty text member of the answer.
bool readText(const CHIntent &response, const char *name, QString *value)
{
    return PageField::readText(response, QString::fromLatin1(name), value) && !value->isEmpty();
}

bool readList(const CHIntent &response, const char *name, QStringList *value)
{
    // The target is overwritten even when false is returned, so callers may use it only after
    // true.
    bool ok = false;
    *value = response.getStringList(QString::fromLatin1(name), &ok);
    return ok && !value->isEmpty();
}

// The repository names who can apply a component; the install set names the agent's parties.
QStringList updatersOf(QStringList updaters)
{
    // Works on the by-value copy, leaving the caller's list alone. Names other than these two pass
    // through, and order and duplicates are kept: "bmc", "Uefi" becomes "QMX", "Uefi".
    for (QString &updater : updaters) {
        if (updater.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0)
            updater = QStringLiteral("QMX");
        else if (updater.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0)
            updater = QStringLiteral("DRAV/ZUV");
    }
    return updaters;
}

void copyTexts(const CHIntent &response, CHIntent &out)
{
    static const char *const kTexts[][2] = {
        {"Name", "name"},          {"Filename", "filename"}, {"Version", "version"},
        {"ComponentType", "type"}, {"@odata.id", "uri"},     {"DeviceClass", "deviceGUID"},
    };
    // One buffer serves all the reads, so its content counts only right after a read that returned
    // true.
    QString text;
    // The entry's id is the repository's with a "C" in front: "123" becomes "C123".
    if (readText(response, "Id", &text))
        out.setString(QStringLiteral("id"), QLatin1Char('C') + text);
    for (const auto &names : kTexts) {
        if (readText(response, names[0], &text))
            out.setString(QString::fromLatin1(names[1]), text);
    }
    // An absent text leaves the code alone, but a non-empty one the table does not know overwrites
    // it with 0.
    if (readText(response, "Activates", &text))
        out.setInt(QStringLiteral("activates"), CQMXInstallSetComponent::activatesFromString(text));
    if (readText(response, "Criticality", &text))
        out.setInt(QStringLiteral("criticality"),
                   CQMXInstallSetComponent::criticalityFromString(text));
}

void copyOthers(const CHIntent &response, CHIntent &out)
{
    // The type is checked first so that an absent or non-boolean member is not written as a flag
    // value.
    if (response.getMemberType(QStringLiteral("Locked")) == QMetaType::Bool)
        out.setBool(QStringLiteral("locked"), response.getBool(QStringLiteral("Locked")));
    qlonglong size = 0;
    // Keeps the low 32 bits in a signed member: 3000000000 is stored as -1294967296, and a cast to
    // quint32 gives it back.
    if (PageField::readInteger(response, QStringLiteral("SizeBytes"), &size))
        out.setInt(QStringLiteral("size"), static_cast<int>(static_cast<quint32>(size)));
    QStringList list;
    if (readList(response, "UpdatableBy", &list))
        out.setStringList(QStringLiteral("updatableby"), updatersOf(list));
    if (readList(response, "Targets", &list))
        out.setStringList(QStringLiteral("targetGUIDs"), list);
}

} // namespace

CQMXInstallSetComponent::CQMXInstallSetComponent()
{
    // Gives each member its type and empty value. "sequence_name", "waittime", "action" and
    // "installed_version" are not filled from a repository answer here.
    setClassName(QStringLiteral("CQMXInstallSetComponent"));
    setString(QStringLiteral("id"), QString());
    setString(QStringLiteral("name"), QString());
    setString(QStringLiteral("filename"), QString());
    setString(QStringLiteral("sequence_name"), QString());
    setInt(QStringLiteral("waittime"), 0);
    setInt(QStringLiteral("action"), 0);
    setString(QStringLiteral("version"), QString());
    setString(QStringLiteral("installed_version"), QString());
    setBool(QStringLiteral("locked"), false);
    setString(QStringLiteral("type"), QString());
    setInt(QStringLiteral("criticality"), 0);
    setStringList(QStringLiteral("updatableby"), QStringList());
    setInt(QStringLiteral("size"), 0);
    setInt(QStringLiteral("activates"), 0);
    setString(QStringLiteral("deviceGUID"), QString());
    setStringList(QStringLiteral("targetGUIDs"), QStringList());
    setString(QStringLiteral("uri"), QString());
}

CQMXInstallSetComponent::~CQMXInstallSetComponent() = default;

// The copy shares the adapter pointer, whereas newInstance starts without one.
CHIntent *CQMXInstallSetComponent::clone() const { return new CQMXInstallSetComponent(*this); }

CHIntent *CQMXInstallSetComponent::newInstance() const { return new CQMXInstallSetComponent(); }

int CQMXInstallSetComponent::activatesFromString(const QString &text)
{
    return valueOf(kActivates, text);
}

QString CQMXInstallSetComponent::activatesToString(int value) { return textOf(kActivates, value); }

int CQMXInstallSetComponent::criticalityFromString(const QString &text)
{
    return valueOf(kCriticality, text);
}

QString CQMXInstallSetComponent::criticalityToString(int value)
{
    return textOf(kCriticality, value);
}

void CQMXInstallSetComponent::copyRepositoryMember(const CHIntent &response, CHIntent &out)
{
    copyTexts(response, out);
    copyOthers(response, out);
}

void CQMXInstallSetComponent::readRepositoryMember(const QString &path, const HSharedPtr &out)
{
    if (!m_vsqAdapter || !out)
        return;
    // The answer goes into out, not into this object, which contributes only its adapter. The etag
    // is required by the call and then dropped.
    HSharedPtr response;
    QString etag;
    if (m_vsqAdapter->getResource(path, &response, &etag) != 0 || !response)
        return;
    copyRepositoryMember(*response, *out);
}
