// What the host tells about its drives and its make, as the agent reads it:
// the drive names of /proc/sys/dev/cdrom/info, a drive's sysfs vendor and
// model files, and the server generation in the output of "dmidecode -t 1",
// by the host probe and by the application's own reader.
// Whatever the files and output hold, each reader ends and gives only what
// they hold.
//
// Input: one byte choosing the reader, then the file's or output's bytes.
#include "dwotoolsapplication.h"
#include "global.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// The lines as the file reader gives them, read from a real file.
QStringList linesOf(const QByteArray &bytes)
{
    QTemporaryFile file;
    QStringList lines;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return lines;
    file.close();
    if (CGlobal::readFileLines(file.fileName(), lines))
        check(lines.isEmpty());
    return lines;
}

void cdromInfo(const QByteArray &bytes)
{
    const QStringList lines = linesOf(bytes);
    const QString text = lines.join(QLatin1Char('\n'));
    QStringList names;
    CGlobal::cdromDriveNamesIn(lines, names);
    for (const QString &name : names) {
        check(!name.isEmpty() && !name.contains(QLatin1Char(' ')));
        check(text.contains(name));
    }
}

// The vendor file, a NUL, then the model file.
void vendorAndModel(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QStringList vendor = linesOf(nul < 0 ? bytes : bytes.left(nul));
    const QStringList model = linesOf(nul < 0 ? QByteArray() : bytes.mid(nul + 1));
    if (CGlobal::isVirtualMediaDrive(vendor, model))
        check(model.first() == QLatin1String("Virtual DVD-ROM") && !vendor.first().isEmpty());
}

void dmidecode(const QByteArray &bytes)
{
    QString generation;
    if (!CGlobal::serverGenerationIn(bytes, generation)) {
        check(generation.startsWith(QLatin1String("Vyr")));
        check(QString::fromUtf8(bytes).contains(generation));
    }
}

// The application's reader: a generation of the product name's line or of
// the lines after it.
void applicationDmidecode(const QByteArray &bytes)
{
    QString generation;
    if (CDWOTOOLSApplication::serverGenerationIn(bytes, nullptr))
        return;
    check(!CDWOTOOLSApplication::serverGenerationIn(bytes, &generation));
    check(QRegularExpression(QStringLiteral("\\AVyr\\s*\\d+\\z")).match(generation).hasMatch());
    const QString text = QString::fromUtf8(bytes);
    const int product = text.indexOf(QLatin1String("Product Name:"));
    check(product >= 0 && text.indexOf(generation, product) > product);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    switch (data[0] % 4) {
    case 0: cdromInfo(bytes); break;
    case 1: vendorAndModel(bytes); break;
    case 2: dmidecode(bytes); break;
    default: applicationDmidecode(bytes); break;
    }
    return 0;
}
