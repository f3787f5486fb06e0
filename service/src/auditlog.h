#pragma once
// CAuditLog: operation events into the system log ("auditLog", LOCAL1) and the
// management processor's blackbox (class and feeder "ZUV"), and the logger's
// buffered audit texts into the blackbox in chunks. The logger's private part
// creates it at the first audit operation through the factory that
// CAuditLog::registerFactory installs (main calls it once) and owns it.

#include "auditsink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>

class CAuditLog : public QObject, public CAuditSink
{
public:
    CAuditLog();
    ~CAuditLog() override;
    CAuditLog(const CAuditLog &) = delete;
    CAuditLog &operator=(const CAuditLog &) = delete;

    // Installs the factory of the logger's audit log.
    static void registerFactory();
    static CAuditSink *create();

    void initialize();
    bool log(const QString &message, int result, const QString &component, bool summary, int sinkMask,
             int kind) override;
    bool logText(const QString &text, int kind) override;
    void cleanup();
    bool isRegistered() const override { return m_registered; }
    int feederHandle() const { return m_feederHandle; }

    // Longest text chunk of one record: 971 bytes less the identifier's.
    static int chunkSize(const QString &identifier);
    // The text cut into chunks of at most chunkSize UTF-8 bytes, never inside a character.
    static QList<QByteArray> splitIntoChunks(const QString &text, int chunkSize);
    static int getChunkPosition(int index, int count);

private:
    enum class Form { Installation, Event };
    enum Kind { Critical, Warning, Information, ComponentInstallation, OnDemand, Service, Installer, KindCount };
    struct RecordKind
    {
        int eventClass = 0;
        const char *name = "";
        int recordCode = 0;
        bool described = false;
    };

    void createRecordKinds();
    bool registerWithBlackbox();
    bool allocateAndRegisterFeeder();
    void logToSyslog(const QString &message, int result, const QString &component, bool summary);
    bool logBlackboxEvent(const QString &message, int result, const QString &component, bool summary);
    bool logChunked(int number, const QString &text, const QString &identifier, Form form);
    int logBlackboxRecord(int number, const QByteArray &chunk, const QString &identifier, int index, int count,
                          Form form);
    // The kind of a record, or -1 when the number has none.
    int recordKindOf(int number, Form form) const;
    bool describeRecordKind(RecordKind &kind, Form form);
    bool uploadFieldDescriptor(const QByteArray &descriptor);
    QByteArray codeDescriptor(const RecordKind &kind) const;

    int m_sinks = 3;
    bool m_registered = false;
    std::array<RecordKind, KindCount> m_kinds;
    QString m_installationId;
    int m_classNumber = 0;
    int m_feederHandle = 0;
    // One InitBlackboxLibrary held, given back by cleanup (or at once when it
    // found no channel), so the library's count never drifts.
    bool m_libraryHeld = false;
    bool m_syslogOpen = false;
};
