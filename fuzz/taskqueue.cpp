// The management processor's update task queue as the agent reads it: the
// task count of the queue page and the state of the expanded collection's
// tasks, and the queued-update status they decide with the settings page's
// flag and the reboot evidence. Whatever the pages hold, the reader ends with
// one of its three states, and the status says "done" or "reboot required"
// only when no task is pending or in progress, "not applicable" exactly when
// the flag is off and "empty" exactly when the queue counts no task.
//
// One record stands for the queue page, the expanded queue and the settings
// page; its "MessageID" is the reboot evidence.
#include "qmxtaskqueuens.h"
#include "vsqinterface.h"

#include "hintent.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// The reads of the interface: a field that is missing or of another kind
// stops the status with the interface's exception.
bool strictFields(const CHIntent &page, int &count, bool &enabled)
{
    try {
        CVSQInterface::checkFieldType(page, QStringLiteral("Members@odata.count"), CVSQInterface::kTypeLongLong);
        CVSQInterface::checkFieldType(page, QStringLiteral("EnableQmxQueuedUpdates"), CVSQInterface::kTypeBool);
    } catch (const std::runtime_error &) {
        return false;
    }
    bool ok = false;
    count = static_cast<int>(page.getLongLong(QStringLiteral("Members@odata.count"), &ok));
    check(ok);
    enabled = page.getBool(QStringLiteral("EnableQmxQueuedUpdates"), &ok);
    check(ok);
    return true;
}

void queuedUpdateStatus(const CHIntent &record, int tasksState)
{
    int count = 0;
    bool enabled = false;
    if (!strictFields(record, count, enabled))
        return;
    const int state = count <= 0 ? 0 : tasksState;
    const bool rebootRequired =
        record.getString(QStringLiteral("MessageID")).compare(QLatin1String("QmxQueuedUpdateCompleted"),
                                                             Qt::CaseInsensitive) != 0;
    const int status = CVSQInterface::queuedUpdateStatusOf(state, enabled, count, rebootRequired);
    check(status >= 83 && status <= 88);
    check((status == 84) == !enabled);
    check((status == 83) == (enabled && count < 1));
    if (status == 86 || status == 88)
        check(tasksState == 88 && (status == 86) == rebootRequired);
    if (status == 85 || status == 87)
        check(status == tasksState);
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
    CQMXTaskQueueNS page;
    static_cast<CHIntent &>(page) = *record;
    page.getInt(QStringLiteral("Members@odata.count"));
    const int state = CVSQInterface::taskQueueStateOf(*record);
    if (state != 85 && state != 87 && state != 88)
        std::abort();
    queuedUpdateStatus(*record, state);
    return 0;
}
