#pragma once
// CErrorCommandExecutor: records a request the agent cannot carry out because
// of a conflict in how updates were requested (89: the agent's own flow and
// the processor's task queue both asked; 90: the queue holds components while
// queued updates are off). A request from Tarvel or the Harnoq pack, or from
// the administrator for 89, moves to the failure state of its stage; any
// other request only gets the MessageID.
#include "commandexecutor.h"

class CZUVMetadataInterface;

class CErrorCommandExecutor : public CCommandExecutor
{
public:
    // unused is kept for the callers' sake and never read.
    CErrorCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, void *unused,
                          int errorCode);
    ~CErrorCommandExecutor() override;

    // 0 when the request was not failed or its state has no failure state;
    // else the result of the status update.
    int execute() override;
    bool isCommandAllowed() override;

    // The failure state of a request state; empty when there is none.
    static QString failureStateFor(const QString &requestStatus);

private:
    bool failsRequest(const QString &requestor) const;

    CZUVMetadataInterface *m_zuvmetadata; // not owned
    int m_errorcode;
};
