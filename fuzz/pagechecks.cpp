// Store pages come from the processor, written by Tarvel or whoever else can
// reach the store. Whatever a page holds, the checks of the agent's pages and
// of Tarvel's task list answer without crashing and leave the page as it was,
// and a repository member copies into an install-set entry of the same shape.
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "kelbtasksettingsns.h"
#include "qmxinstallsetcomponent.h"
#include "tasksettingsns.h"

#include "hintent.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

template <typename T> void check(const HSharedPtr &record)
{
    T page;
    static_cast<CHIntent &>(page) = *record;
    const QString before = page.toJSONString();
    page.isValid();
    if (page.toJSONString() != before)
        std::abort(); // a check changed the page
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    HSharedPtr record;
    try {
        record = CHIntent::fromJSONString(text);
    } catch (const std::runtime_error &e) {
        if (std::strcmp(e.what(), "Type is not convertible to string") != 0)
            std::abort();
        return 0;
    }
    if (!record)
        return 0;
    check<CDWOToolsNS>(record);
    check<CDWOToolsSettingsNS>(record);
    check<CKELBTaskSettingsNS>(record);
    check<CTaskSettingsNS>(record);

    CQMXInstallSetComponent entry;
    QStringList members = entry.getMemberNames();
    members.sort();
    CQMXInstallSetComponent::copyRepositoryMember(*record, entry);
    const CQMXInstallSetComponent fresh;
    QStringList after = entry.getMemberNames();
    after.sort();
    if (after != members)
        std::abort(); // the entry gained or lost a member
    for (const QString &name : members) {
        if (entry.getMemberType(name) != fresh.getMemberType(name))
            std::abort(); // a member changed its kind
    }
    return 0;
}
