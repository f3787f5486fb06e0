#include "configsettingsfile.h"

#include "command.h"
#include "global.h"
#include "logger.h"

#include <QFile>
#include <QHash>
#include <QTextStream>

namespace {

const char kOpen[] = "[<";
const char kClose[] = ">]";

bool findParameterId(const QString &name, int *id)
{
    static QHash<QString, int> user;
    static QHash<QString, int> internal;
    if (user.isEmpty())
        CCommand::initSetParameterTables(user, internal);
    for (const QHash<QString, int> *table : {&user, &internal}) {
        const auto found = table->constFind(name);
        if (found != table->constEnd()) {
            *id = found.value();
            return true;
        }
    }
    return false;
}

bool isMarker(const QString &line)
{
    return line.startsWith(QLatin1String(kOpen)) && line.endsWith(QLatin1String(kClose)) && line.size() >= 4;
}

} // namespace

bool CConfigSettingsFile::read(const QString &path, HIntentList *records, bool silent)
{
    records->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ZUV_LOG_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    if (file.size() > kMaxFileBytes) {
        ZUV_LOG_INFO(QStringLiteral("Config file %1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
        return false;
    }
    const QByteArray content = file.read(kMaxFileBytes + 1);
    if (content.size() > kMaxFileBytes) {
        ZUV_LOG_INFO(QStringLiteral("Config file %1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
        return false;
    }
    return parse(QString::fromUtf8(content), records, silent);
}

bool CConfigSettingsFile::parse(const QString &text, HIntentList *records, bool silent)
{
    records->clear();
    QString content = text;
    QTextStream stream(&content, QIODevice::ReadOnly);
    bool valueTaken = true;
    HSharedPtr current;
    int currentId = -1;
    QString currentName;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")) || line.isEmpty())
            continue;
        if (isMarker(line)) {
            const QString name = line.mid(2, line.size() - 4).trimmed().toUpper();
            if (name.isEmpty()) {
                ZUV_LOG_INFO(QStringLiteral("Parameter name is an empty string; config file incorrect"));
                return false;
            }
            if (!findParameterId(name, &currentId)) {
                ZUV_LOG_INFO(QStringLiteral("Parameter name %1 is invalid").arg(name));
                return false;
            }
            currentName = name;
            current.reset(new CHIntent());
            current->setString(QStringLiteral("parameter_name"), name);
            current->setLongLong(QStringLiteral("parameter_index"), currentId);
            valueTaken = false;
            continue;
        }
        if (valueTaken) {
            ZUV_LOG_INFO(QStringLiteral("Parameter followed by multiple values"));
            return false;
        }
        // The rule may rewrite what it accepts; the record keeps the line as written.
        QString checked = line;
        if (currentId == -1 || !CCommand::validateSetParameterValue(currentId, checked, silent)) {
            // A baseline URI may carry a user and password.
            QString shown = line;
            CGlobal::maskUriCredentials(shown);
            ZUV_LOG_INFO(QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(shown, currentName));
            return false;
        }
        current->setString(QStringLiteral("parameter_value"), line);
        records->append(current);
        valueTaken = true;
    }
    return true;
}
