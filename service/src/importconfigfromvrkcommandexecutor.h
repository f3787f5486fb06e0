#pragma once
// CImportConfigFromVRKCommandExecutor: IMPORTCONFIGFROMVRK, during a
// self-update that is installing, inserts the baseline image as the
// processor's virtual DVD, imports the settings file the image carries
// through a set executor in its import mode, and ejects the image again after
// every successful mount. The whole chain runs silent.
#include "commandexecutor.h"
#include "hintent.h"
#include "zuvmetadatainterface.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CSetCommandExecutor;
class CVSQAdapter;
class CVSQInterface;

class CImportConfigFromVRKCommandExecutor : public CCommandExecutor
{
public:
    // None of the pointers is owned; the metadata interface is copied.
    CImportConfigFromVRKCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                        CVSQAdapter *adapter, CVSQInterface *storeInterface,
                                        QList<QSharedPointer<CHIntent> > parameters,
                                        QSharedPointer<CSetCommandExecutor> setExecutor);
    ~CImportConfigFromVRKCommandExecutor() override;

    // 28 busy medium, the mounter's answer on another mount failure, 1 for a
    // settings file on the image that does not read, else the set executor's
    // result (0 when the image carries no settings file).
    int execute() override;
    bool isCommandAllowed() override;

    // The settings file reader; its value rule always speaks.
    // Whether the image's signed aggregated list (its package root's
    // assets/signature, signed for the trust anchor) holds a matching line for
    // the file; else an ERROR line names it.
    static bool isCoveredBySignedList(const QString &fileName);
    bool readConfigFile(const QString &fileName, HIntentList *records);
    bool findParameterId(const QString &name, int *id) const;
    bool isValidParameterValue(int id, QString &value) const;

    // The settings file of the first new mount point holding "packages" or
    // "dwo/swpackages", in the first matching directory by name; empty when none.
    static QString findConfigFile(const QStringList &mountPoints);

    QSharedPointer<CSetCommandExecutor> setExecutor() const { return m_setExecutor; }

private:
    int importFrom(const QStringList &mountPoints);

    // Reads reach the same documents and store as the original; none without one.
    std::unique_ptr<CZUVMetadataInterface> m_metadataCopy;
    [[maybe_unused]] CVSQInterface *m_storeInterface; // not owned, kept only
    CVSQAdapter *m_adapter;          // not owned
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CSetCommandExecutor> m_setExecutor;
};
