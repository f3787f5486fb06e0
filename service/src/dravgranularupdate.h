#pragma once
// CDravGranularUpdate: the thread that follows the update manager's
// execution-details report while it runs and pushes each new node status, or
// failing that each new baseline status, as the settings' first additional
// message id. The adapter creates it with the report files that exist before
// the run, starts it, and stops it once the run has ended.

#include "hintent.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class CDravMetadataAccess;

class CDravGranularUpdate : public QThread
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 10000;
    static const char *const kExecutionDetailsDirectory;  // "/var/log/drav"
    static const char *const kExecutionDetailsPattern;    // "DRAV_Execution_Details*.xml"

    CDravGranularUpdate(const QStringList &preRunFiles, CDravMetadataAccess *metadata,
                        int pollIntervalMs = kPollIntervalMs);
    // A running thread cannot be destroyed: the destructor stops and joins it.
    ~CDravGranularUpdate() override;
    CDravGranularUpdate(const CDravGranularUpdate &) = delete;
    CDravGranularUpdate &operator=(const CDravGranularUpdate &) = delete;

    // Returns at once; the thread makes its final pass and ends.
    void stop();

    QString findExecutionDetailsFile();
    void parseExecutionDetails();
    bool updateNodeStatus(const HSharedPtr &tree);
    bool updateBaselineStatus(const HSharedPtr &tree);

    // The names of the execution-details files in the directory now.
    static QStringList listExecutionDetailsFiles();

protected:
    void run() override;

private:
    // False when a stop request ended the wait.
    bool sleepUnlessStopped();
    // Parses the adopted file when it changed since it was last read.
    void parseIfModified();
    void push(const QString &code, const QString &arguments, bool split);

    QString m_executionDetailsFile;
    std::atomic<bool> m_stop{false};
    QString m_lastBaselineStatusCode;
    QString m_lastNodeStatusCode;
    QString m_lastNodeStatusArgs;
    QStringList m_preRunFiles;
    CDravMetadataAccess *m_metadata;

    int m_pollIntervalMs;
    QDateTime m_lastModified;
    QMutex m_sleepMutex;
    QWaitCondition m_wake;
};
