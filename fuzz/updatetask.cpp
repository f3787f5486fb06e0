// An update task item and a repository component as the store answers them:
// whatever the page, the readers never throw, always give the timeout and the
// execution parameters, keep the codes within their tables and the wait time
// within its range, and never leave the processor's or the agent's own
// updater names in a component.
#include "hintent.h"
#include "qmxupdatetask.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

void within(const CHIntent &record, const char *member, int low, int high)
{
    bool ok = false;
    const qlonglong value = record.getLongLong(QString::fromLatin1(member), &ok);
    if (record.hasMember(QString::fromLatin1(member)) && (!ok || value < low || value > high))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    HSharedPtr page;
    try {
        page = CHIntent::fromJSONString(text);
    } catch (const std::exception &) {
        // The store adapter takes text the record reader cannot take as no answer.
        return 0;
    }
    if (!page)
        return 0;
    CHIntent item;
    CQMXUpdateTask::fillItem(*page, item);
    CHIntent component;
    CQMXUpdateTask::fillComponent(*page, component);
    if (!item.hasMember(QStringLiteral("executiontimeoutminutes")) ||
        !component.hasMember(QStringLiteral("executionparameters")))
        std::abort();
    within(item, "executiontimeoutminutes", 0, 2147483647);
    within(item, "state", 0, 5);
    within(component, "activates", 0, 4);
    within(component, "citicality", 0, 3);
    if (item.hasMember(QStringLiteral("waittimeseconds"))) {
        bool ok = false;
        const qlonglong seconds = item.getString(QStringLiteral("waittimeseconds")).toLongLong(&ok);
        if (!ok || seconds < 0 || seconds > 2147483647)
            std::abort();
    }
    const QStringList updaters = component.getStringList(QStringLiteral("updatableby"));
    if (updaters.contains(QStringLiteral("Bmc"), Qt::CaseInsensitive) ||
        updaters.contains(QStringLiteral("RuntimeAgent"), Qt::CaseInsensitive))
        std::abort();
    return 0;
}
