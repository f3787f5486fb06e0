#include "commandexecutor.h"

#include "global.h"
#include "logger.h"

#include <stdexcept>

QString g_lastQmxErrorMessageId;

namespace {

HSharedPtr additionalMessage(const QString &messageId, const QStringList &arguments)
{
    HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("MessageID"), messageId);
    if (!arguments.isEmpty())
        record->setStringList(QStringLiteral("MessageArgs"), arguments);
    return record;
}

} // namespace

CCommandExecutor::CCommandExecutor(bool serviceMode, bool silent, CExecutorMetadataAccess *metadata)
    : m_serviceMode(serviceMode), m_silent(silent), m_metadata(metadata)
{
    g_lastQmxErrorMessageId.clear();
}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::setOverrideFlag(bool override) { Q_UNUSED(override); }

void CCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> > parameters)
{
    Q_UNUSED(parameters);
}

void CCommandExecutor::printMessage(const QString &text, bool simplify, bool newline, int kind,
                                    int auditKind)
{
    if (text.isEmpty())
        return;
    const QString message = simplify ? text.simplified() : text;
    if (!m_serviceMode && !m_silent)
        CGlobal::printToConsole(message, newline);
    switch (kind) {
    case MessageInfo:
        ZUV_LOG(CLogger::LevelInfo, message, auditKind);
        break;
    case MessageError:
        ZUV_LOG_ERROR(message);
        break;
    case MessageWarning:
        ZUV_LOG_WARN(message);
        break;
    default:
        break;
    }
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

HIntentList CCommandExecutor::buildAdditionalMessageIDs(QList<int> codes,
                                                        QList<QStringList> argLists,
                                                        const QString &updateManagerMessageId)
{
    HIntentList records;
    const QString storeError = g_lastQmxErrorMessageId;
    if (!storeError.isEmpty())
        records.append(additionalMessage(storeError, QStringList()));
    // The store's error leads the list once; the same id from another source
    // would only repeat it.
    if (!updateManagerMessageId.isEmpty() && updateManagerMessageId != storeError) {
        ZUV_LOG_INFO(QStringLiteral("DRAVadditionalMessageID = %1").arg(updateManagerMessageId));
        records.append(additionalMessage(updateManagerMessageId, QStringList()));
    }
    for (int i = 0; i < codes.size() && records.size() < kAdditionalMessageCount; ++i) {
        QString messageId;
        CGlobal::buildMessageId(codes.at(i), &messageId);
        if (!storeError.isEmpty() && messageId == storeError)
            continue;
        ZUV_LOG_INFO(QStringLiteral("additionalMessageID = %1").arg(messageId));
        records.append(additionalMessage(messageId, i < argLists.size() ? argLists.at(i) : QStringList()));
    }
    while (records.size() < kAdditionalMessageCount)
        records.append(additionalMessage(QString(), QStringList()));
    return records;
}
