/*
 * Lets tests run the dispatch, initialisation and service loop code without a store or a
 * processor. A test fills the maps and knobs, hands the object over, and afterwards compares the
 * recorded lists. Plain writes go to a list of their own, so they do not disturb the order kept
 * for the other calls, and simple reads are not recorded. Executors built here write into the same
 * call list when they run, which shows creation and execution in one sequence. They hold a pointer
 * to the state object, so it has to outlive them.
 */
#pragma once
// The application's state access in memory: values by "namespace/key", every
// call of the dispatch and initialisation recorded in order ("syncFromVSQ",
// "deleteProvider", "create 7 silent" ...), knobs for the answers, and
// executors whose result is set per command index.
#include "applicationmetadataaccess.h"
#include "commandexecutor.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace zuvtest {

// An executor that records its run and answers a set result.
class FakeExecutor : public CCommandExecutor
{
public:
    // The base gets no state access (nullptr), so an executor made here works only with its
    // callback and its result.
    FakeExecutor(int result, std::function<void()> onExecute)
        : CCommandExecutor(false, false, nullptr), m_result(result), m_onExecute(std::move(onExecute))
    {
    }
    // The callback runs before the result is returned, so a caller sees its effects as soon as
    // execute() is back. Calling an empty std::function would throw, hence the test.
    int execute() override
    {
        if (m_onExecute)
            m_onExecute();
        return m_result;
    }

private:
    int m_result;
    std::function<void()> m_onExecute;
};

class FakeApplicationState : public CApplicationMetadataAccess
{
public:
    // A key that was not set reads as a null string, and in the two getters below as false or 0.
    // QMap::value does not insert it.
    QString getString(const QString &ns, const QString &key) override { return strings.value(ns + '/' + key); }
    bool getBool(const QString &ns, const QString &key) override { return bools.value(ns + '/' + key); }
    qint64 getInt(const QString &ns, const QString &key) override { return ints.value(ns + '/' + key); }
    // Records and stores the value even when writeResult is set to a failure, so a later read
    // gives the new value all the same. An entry looks like "Settings/RequestStatus=Idle".
    int setString(const QString &ns, const QString &key, const QString &value) override
    {
        writes << ns + '/' + key + '=' + value;
        strings[ns + '/' + key] = value;
        return writeResult;
    }
    int reloadQmxCredentials() override
    {
        ++reloads;
        return 0;
    }
    bool isVyr10System() override { return vyr10; }
    // Both out parameters are filled whatever qmxAnswer says, and must not be null.
    int getQmxFirmwareVersion(int *generation, float *version) override
    {
        *generation = qmxGeneration;
        *version = qmxFirmware;
        return qmxAnswer;
    }

    int setBool(const QString &ns, const QString &key, bool value) override
    {
        writes << ns + '/' + key + '=' + (value ? "true" : "false");
        bools[ns + '/' + key] = value;
        return writeResult;
    }
    // The list belongs to the caller and is changed in place. The loop runs from the end because
    // remove(i) shifts the records behind i, which have been looked at already.
    void handleQMXCredentials(int commandIndex, HIntentList &parameters) override
    {
        calls << QStringLiteral("handleQMXCredentials %1").arg(commandIndex);
        // As the handler does: the credential records leave the list.
        for (int i = parameters.size() - 1; i >= 0; --i)
            if (parameters.at(i)->getString(QStringLiteral("parameter_name")).startsWith(QLatin1String("QMX")))
                parameters.remove(i);
    }
    QString getDWOZUVProviderType(QString *etag) override
    {
        *etag = storeEtag;
        return providerType;
    }
    QString getOperationMode() override { return operationMode; }
    // The flags are written as digits without blanks: true, false, true, false gives "syncFromVSQ
    // 1010".
    int syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor) override
    {
        calls << QStringLiteral("syncFromVSQ %1%2%3%4").arg(tools).arg(kelb).arg(taskQueue).arg(requestor);
        return 0;
    }
    int syncKELBToDWOTools(bool skip) override
    {
        calls << QStringLiteral("syncKELBToDWOTools %1").arg(skip);
        return 0;
    }
    int syncTaskSettingsFromKELB() override
    {
        calls << QStringLiteral("syncTaskSettingsFromKELB");
        return 0;
    }
    int resetRequestStatus() override
    {
        calls << QStringLiteral("resetRequestStatus");
        return 0;
    }
    int checkQueuedUpdateStatus() override
    {
        calls << QStringLiteral("checkQueuedUpdateStatus");
        return queuedStatus;
    }
    int initializeVSQNamespaces(bool force) override
    {
        calls << QStringLiteral("initializeVSQNamespaces %1").arg(force);
        return 0;
    }
    void invalidateNamespace(const QString &ns) override { calls << QStringLiteral("invalidate ") + ns; }
    // Answers 1 with no knob to change it, unlike the neighbouring calls that answer 0.
    int deleteSession() override
    {
        calls << QStringLiteral("deleteSession");
        return 1;
    }
    bool isProviderPagePresent() override
    {
        calls << QStringLiteral("isProviderPagePresent");
        return providerPagePresent;
    }
    int deleteProvider() override
    {
        calls << QStringLiteral("deleteProvider");
        return deleteProviderResult;
    }
    // Not recorded in the call list, unlike the check for the provider page above.
    bool isDocumentLoadable(const QString &docClass) override { return documents.contains(docClass); }
    // Keeps the JSON of the latest record even when documentWriteResult reports a failure, so a
    // test can look at what was to be written.
    int writeDWOToolsNS(const CDWOToolsNS &record) override
    {
        calls << QStringLiteral("writeDWOToolsNS");
        writtenRoot = record.toJSONString();
        return documentWriteResult;
    }
    int writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &record) override
    {
        calls << QStringLiteral("writeDWOToolsSettingsNS");
        writtenSettings = record.toJSONString();
        return documentWriteResult;
    }
    void initSystemInventoryDocument() override { calls << QStringLiteral("initSystemInventoryDocument"); }
    // The request is recorded before anything can fail, so a refused or throwing command still
    // shows in both lists. On false, the caller's pointer is left as it was.
    bool createCommandExecutor(const CExecutorRequest &request, QSharedPointer<CCommandExecutor> *out) override
    {
        requests << request;
        // The words are added in a fixed order, whichever flags are set: index 7 with service and
        // queued gives "create 7 service queued".
        QString flags;
        if (request.serviceMode)
            flags += QStringLiteral(" service");
        if (request.silent)
            flags += QStringLiteral(" silent");
        if (request.queuedUpdateMode)
            flags += QStringLiteral(" queued");
        if (request.fromInstaller)
            flags += QStringLiteral(" installer");
        calls << QStringLiteral("create %1%2").arg(request.index).arg(flags);
        // Looked at before the results, so an index in both sets throws.
        if (throwing.contains(request.index))
            throw std::runtime_error("Failed to initialize command execution object; unsupported command");
        if (!results.contains(request.index))
            return false;
        // Copied because the callback runs later, when the request passed by reference may be
        // gone.
        const int index = request.index;
        *out = QSharedPointer<CCommandExecutor>(new FakeExecutor(results.value(index), [this, index] {
            // Written when the executor runs, not when it is built, so an executor that is created
            // but never run leaves only its "create" entry.
            calls << QStringLiteral("execute %1").arg(index);
            if (onExecute)
                onExecute(index);
        }));
        return true;
    }
    QSharedPointer<CCommandExecutor> createBackupExportExecutor(bool serviceMode, bool exclude, const QString &file,
                                                                bool include) override
    {
        // The order differs from the parameters: file, service mode, exclude, include. The call is
        // recorded even when no exporter is available.
        calls << QStringLiteral("export %1 %2 %3 %4").arg(file).arg(serviceMode).arg(exclude).arg(include);
        if (!exporterAvailable)
            return QSharedPointer<CCommandExecutor>();
        return QSharedPointer<CCommandExecutor>(
            new FakeExecutor(exportResult, [this] { calls << QStringLiteral("execute export"); }));
    }
    bool exporterAvailable = true;
    int exportResult = 0;

    // Service loop and automatic-mode pass.
    HSharedPtr getHIntent(const QString &ns, const QString &key) override
    {
        // A key that was never set gives a default-constructed HSharedPtr.
        calls << QStringLiteral("getHIntent %1/%2").arg(ns, key);
        return nested.value(ns + '/' + key);
    }
    int setHIntent(const QString &ns, const QString &key, const HSharedPtr &value) override
    {
        // Goes to the call list, not to the list of writes that setString and setBool use, so its
        // place among the other calls can be checked.
        calls << QStringLiteral("setHIntent %1/%2").arg(ns, key);
        nested[ns + '/' + key] = value;
        return writeResult;
    }
    bool isScheduleWaiting() override { return scheduleWaiting; }
    QMap<QString, HSharedPtr> nested;
    bool scheduleWaiting = false;

    // Calls of the dispatch and initialisation, in order.
    QStringList calls;
    QList<CExecutorRequest> requests;
    QMap<QString, QString> strings;
    QMap<QString, bool> bools;
    QMap<QString, qint64> ints;
    QStringList writes;
    // One answer shared by setString, setBool and setHIntent; they cannot be made to fail
    // separately.
    int writeResult = 0;
    int reloads = 0;
    bool vyr10 = true;
    int qmxAnswer = 1;
    int qmxGeneration = 6;
    float qmxFirmware = 3.1f;
    // Knobs of the dispatch and initialisation.
    int queuedStatus = 1;
    QString providerType;
    QString storeEtag;
    QString operationMode;
    bool providerPagePresent = false;
    int deleteProviderResult = 0;
    // Shared by the writers of the root and the settings document.
    int documentWriteResult = 0;
    QSet<QString> documents;
    QString writtenRoot;
    QString writtenSettings;
    // Command index -> result of its executor; an index not here builds none.
    QMap<int, int> results;
    QSet<int> throwing;
    // Called with the command index after the "execute" entry is written. An executor takes its
    // result when it is built, so a change to the results made in here reaches only executors
    // created afterwards.
    std::function<void(int)> onExecute;
};

} // namespace zuvtest
