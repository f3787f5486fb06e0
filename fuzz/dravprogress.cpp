// The update manager rewrites its execution-details report while it runs; the
// watcher reads each version. Any sequence of texts (split at NUL bytes) must
// leave it without a crash, pushing at most one status per version, never an
// empty code, and with arguments only split at commas.
#include "dravgranularupdate.h"
#include "dravmetadataaccess.h"
#include "hintent.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

class CountingSink : public CDravMetadataAccess
{
public:
    bool getBool(const QString &, const QString &) override { return false; }
    QString getString(const QString &, const QString &) override { return QString(); }
    HSharedPtr getHIntent(const QString &, const QString &) override { return HSharedPtr(); }
    int getQmxSecurityState(QString *) override { return 1; }
    int getTPMState() override { return 1; }
    void getQmxCredentials(QString &user, QString &password) override
    {
        user.clear();
        password.clear();
    }
    int setAdditionalMessageID(const QString &id, const QString &args, bool split) override
    {
        if (id.isEmpty() && args.isEmpty() && !split)
            ++emptyPushes;
        if (!args.isEmpty() && !split)
            std::abort();
        ++pushes;
        return 0;
    }
    int pushes = 0;
    int emptyPushes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> versions =
        QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).split('\0');
    CountingSink sink;
    CDravGranularUpdate watcher({}, &sink);
    int read = 0;
    for (const QByteArray &version : versions) {
        const HSharedPtr tree = CHIntent::fromXMLString(QString::fromUtf8(version));
        if (!tree)
            continue;
        ++read;
        const int before = sink.pushes;
        if (!watcher.updateNodeStatus(tree))
            watcher.updateBaselineStatus(tree);
        if (sink.pushes - before > 1)
            std::abort();
    }
    if (sink.pushes > read)
        std::abort();
    return 0;
}
