// Store pages come from the processor, written by Tarvel or whoever else can
// reach the store. Whatever a page holds, the checks of the agent's pages and
// of Tarvel's task list answer without crashing and leave the page as it was,
// a repository member copies into an install-set entry of the same shape, and
// Tarvel's baseline and task-settings pages sync into the agent's documents
// without changing the kind of any member the documents declare.
#include "dwotoolsns.h"
#include "jsoninterface.h"
#include "kelbdata.h"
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

// The baseline page as a page write copies it into the KELB document.
void syncBaseline(const CHIntent &record)
{
    CKELBData document;
    const CKELBData fresh;
    CJsonInterface::copyKELBPage(record, document);
    for (const QString &name : fresh.getMemberNames()) {
        if (document.getMemberType(name) != fresh.getMemberType(name))
            std::abort(); // a declared member changed its kind
    }
    document.toJSONString();
}

// The task list as the agent takes it from Tarvel's page into its own.
void syncTasks(const HSharedPtr &record)
{
    CKELBTaskSettingsNS kelb;
    static_cast<CHIntent &>(kelb) = *record;
    if (!kelb.isValid())
        return;
    bool isList = false;
    const HIntentList tasks = kelb.getHIntentList(QStringLiteral("TaskSettings"), &isList);
    if (!isList)
        return;
    CTaskSettingsNS page;
    page.setHIntentList(QStringLiteral("TaskSettings"), tasks, true);
    page.isValid();
    if (page.getHIntentList(QStringLiteral("TaskSettings")).size() != tasks.size())
        std::abort(); // a task was lost or gained on the way
    page.toJSONString();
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
    syncBaseline(*record);
    syncTasks(record);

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
