// Advice texts come from a message registry the update manager ships in the
// staging directory. Input: the key on the first line, the registry after
// it. Whatever the registry holds, the look-up never fails hard, and filling
// its placeholders never adds one: the arguments' own text is not filled.
#include "global.h"
#include "report.h"
#include "reportmetadataaccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

// Metadata for a report that knows one thing, the staging directory. The other getters give fixed
// empty, zero or false answers, or the constants 84 and 1, so a run depends on the input's bytes
// alone.
class StagingOnly : public CReportMetadataAccess
{
public:
    explicit StagingOnly(const QString &staging) : m_staging(staging) {}
    QString getString(const QString &, const QString &key) override
    {
        // The first argument is ignored: the key alone decides, and any other key gives a null
        // string.
        return key == QLatin1String("StagingDirectory") ? m_staging : QString();
    }
    qlonglong getInteger(const QString &, const QString &) override { return 0; }
    bool getBool(const QString &, const QString &) override { return false; }
    HSharedPtr getHIntent(const QString &, const QString &) override { return HSharedPtr(); }
    HIntentList getHIntentList(const QString &, const QString &) override { return HIntentList(); }
    bool hasKey(const QString &, const QString &) override { return false; }
    QStringList getMessageIDList(const HIntentList &) override { return QStringList(); }
    int getQueuedUpdateStatus() override { return 84; }
    bool isTolvenraMode() override { return false; }
    HIntentList getQueuedItems(int) override { return HIntentList(); }
    QString getQmxDateTime() override { return QString(); }
    int getQmxSecurityState(QString *) override { return 1; }
    int getCertificateAuthenticationState(bool *, bool *) override { return 1; }

private:
    QString m_staging;
};

// Counts every percent sign, whether or not it begins a placeholder.
int percentCount(const QString &text)
{
    return text.count(QLatin1Char('%'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static, so one directory serves all inputs of the process and is removed at exit.
    static QTemporaryDir staging;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int lineEnd = input.indexOf('\n');
    // Without a line break the whole input is the key and the registry is empty; "k\nabc" gives
    // key "k" and registry "abc".
    const QString key = QString::fromUtf8(lineEnd < 0 ? input : input.left(lineEnd));
    QFile registry(QDir(staging.path()).filePath(QLatin1String(CReport::kUpdateManagerRegistry)));
    // Truncating drops the previous input's registry, of which a shorter one would otherwise leave
    // the tail.
    if (!registry.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    registry.write(lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1));
    // Closing flushes the buffered bytes, so a reader opening the file by its path finds them all.
    registry.close();

    StagingOnly metadata(staging.path());
    // The report is given a pointer to the metadata, which is declared first and so destroyed
    // last.
    CReport report(&metadata, QString(), false);
    const QString text = report.resolveMessage(key, true, true);
    // With no arguments there is nothing to fill in, so the text must come back unchanged.
    if (CReport::fillPlaceholders(text, QStringList()) != text)
        std::abort();
    // None of the arguments holds a percent sign, so the count may fall, say from 2 to 0, but a
    // rise could only come from the filling itself.
    const QString filled = CReport::fillPlaceholders(text, {QStringLiteral("a"), QStringLiteral("b c"), QString()});
    if (percentCount(filled) > percentCount(text))
        std::abort();
    return 0;
}
