// The management processor's update task queue as the agent reads it: the
// task count of the queue page and the state of the expanded collection's
// tasks, which decide the queued-update status. Whatever the queue holds, the
// reader ends with one of its three states.
#include "qmxtaskqueuens.h"
#include "vsqinterface.h"

#include "hintent.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
    return 0;
}
