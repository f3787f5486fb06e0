// The update manager's combined report and install details are outside text.
// Any bytes read as either must leave the adapter without a crash: the bounded
// reader refuses or yields a record, and the readers built on it fill the
// system inventory only with what they found.
#include "dravmetadataaccess.h"
#include "dwodravadapter.h"
#include "hintent.h"
#include "systeminventory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Stands in for the agent's metadata with fixed answers, so a run depends on the input alone. Only
// the DirectDeploy flag varies, and any other boolean key reads as false.
class QuietMetadata : public CDravMetadataAccess
{
public:
    bool getBool(const QString &, const QString &key) override
    {
        return key == QLatin1String("DirectDeploy") && directDeploy;
    }
    QString getString(const QString &, const QString &) override { return QString(); }
    HSharedPtr getHIntent(const QString &, const QString &) override { return HSharedPtr(); }
    int getQmxSecurityState(QString *) override { return 1; }
    int getTPMState() override { return 1; }
    void getQmxCredentials(QString &user, QString &password) override
    {
        user.clear();
        password.clear();
    }
    int setAdditionalMessageID(const QString &, const QString &, bool) override { return 0; }
    bool directDeploy = false;
};

// The static initialiser runs once per process, so every input reuses one directory, while
// parallel processes each get their own.
const QString &reportDirectory()
{
    static const QString directory = [] {
        // A writable array is needed because mkdtemp replaces the X's in place; the result points
        // into it and is copied before the lambda returns.
        char pattern[] = "/tmp/zuvfuzz-reports.XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            std::abort();
        return QString::fromLatin1(made);
    }();
    return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QuietMetadata metadata;
    // The length's parity picks the deploy mode without spending an input byte: 5 bytes turn it
    // on, 4 leave it off.
    metadata.directDeploy = size % 2 == 1;

    const QString path = reportDirectory() + QStringLiteral("/DRAV_Combined_Report_1.xml");
    {
        // The inner scope closes the file, flushing its buffer, before an adapter looks in the
        // directory. Truncating keeps a longer earlier input's tail out.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    for (const bool verifyMode : {false, true}) {
        // A new adapter per pass keeps one mode's parsed state out of the other.
        CDWODRAVAdapter adapter(reportDirectory(), QStringLiteral("/nonexistent"), &metadata, false, true);
        HIntentList needsInstall;
        bool found = false;
        bool nothing = false;
        QString ownFile;
        const int read = adapter.readCombinedReport(&needsInstall, &found, &ownFile, &nothing, verifyMode);
        // A failed read must not leave half-collected install entries behind. The inventory calls
        // below still run after a failure.
        if (read != 0 && !needsInstall.isEmpty())
            std::abort();
        CSystemInventory inventory;
        adapter.getInventoryResults(inventory);
        adapter.updateActivationResults(inventory, verifyMode);
    }

    // The same bytes are now parsed directly as install details, bypassing the file; a null record
    // ends the run normally.
    const HSharedPtr details = CDWODRAVAdapter::parseReportText(bytes, QStringLiteral("fuzz"));
    if (details) {
        CDWODRAVAdapter adapter(reportDirectory(), QStringLiteral("/nonexistent"), &metadata, false, true);
        CSystemInventory inventory;
        const int result = adapter.applyInstallDetails(details, inventory);
        // Results 1 to 7 are accepted, so 0 or 8 aborts.
        if (result < 1 || result > 7)
            std::abort();
        adapter.updateActivationResults(inventory, false);
    }
    return 0;
}
