// The program's own writes of Tarvel's InstallState. After each, the cached
// copy of Tarvel's page holds what that page now holds, so the next push never
// takes the program's own write for a change by Tarvel (16). A whole-page
// write holds only while the page is as it was read (If-Match): a write of
// Tarvel's in between is read and kept, and a change of its install state is
// left as Tarvel made it.
#include "vsqinterface.h"

#include "constants.h"
#include "logger.h"
#include "vsqadapter.h"

namespace {

const QString kInstallState = QStringLiteral("InstallState");
const QString kState = QStringLiteral("State");
const QString kBaselinePath =
    QStringLiteral("/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings/");

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

HSharedPtr objectMember(const CHIntent &page, const QString &key)
{
    bool ok = false;
    const HSharedPtr object = page.getHIntent(key, &ok);
    return ok ? object : HSharedPtr();
}

QString stateOf(const CHIntent &page)
{
    const HSharedPtr installState = objectMember(page, kInstallState);
    return installState && installState->getMemberType(kState) == QMetaType::QString ? installState->getString(kState)
                                                                                      : QString();
}

} // namespace

int CVSQInterface::patchKELBInstallState(const CHIntent &freshPage, const HSharedPtr &installState)
{
    QString etag;
    const int result = setHIntent(NS_SERVER_SETTINGS, kInstallState, installState, &etag);
    if (result != 0)
        return result;
    // Tarvel's page now holds the fresh page with the members sent merged
    // into its InstallState, as the PATCH merges them.
    CHIntent written(freshPage);
    const HSharedPtr merged = objectMember(written, kInstallState);
    if (merged) {
        for (const QString &name : installState->getMemberNames())
            merged->removeMember(name);
        installState->copyMembersTo(merged, QStringList());
    } else {
        written.removeMember(kInstallState);
        written.setHIntent(kInstallState, installState, true);
    }
    keepKELBPage(written);
    return 0;
}

int CVSQInterface::putKELBInstallState(const HSharedPtr &installState)
{
    QString firstState;
    for (int pass = 1;; ++pass) {
        HSharedPtr page;
        QString tag;
        int result = m_adapter->getResource(kBaselinePath, &page, &tag);
        if (result != 0 || !page)
            return result != 0 ? result : 1;
        const QString state = stateOf(*page);
        // Tarvel's own change of its install state stays as Tarvel wrote it;
        // the next push meets it as a mismatch.
        if (pass > 1 && !same(state, firstState)) {
            ZUV_LOG_INFO(QStringLiteral("State in KELB name space changed to %1 while it was written").arg(state));
            return 16;
        }
        firstState = state;
        page->removeMember(kInstallState);
        page->setHIntent(kInstallState, installState, true);
        QString etag;
        result = m_adapter->putPathIfMatch(page, kBaselinePath, tag, &etag);
        if (result == 0)
            keepKELBPage(*page);
        if (result != 16 || pass > 1)
            return result;
        ZUV_LOG_INFO(QStringLiteral("KELB name space changed while it was written; applying the change again"));
    }
}

void CVSQInterface::keepKELBPage(const CHIntent &page)
{
    const QString className = m_kelbpage.getClassName();
    static_cast<CHIntent &>(m_kelbpage) = page;
    m_kelbpage.setClassName(className);
}
