// CZUVMetadataInterface: the offline log upload, forwarded to the store interface.
#include "zuvmetadatainterface.h"

#include "vsqinterface.h"

// The store's result code goes back unchanged, so a failure reaches the caller as the store
// reported it, and the documents are not touched.
int CZUVMetadataInterface::gatherOfflineLogs(const QString &dravDirectory, const QString &fileNamePrefix)
{
    return m_store->gatherOfflineLogs(dravDirectory, fileNamePrefix);
}

int CZUVMetadataInterface::writeLogChunksToBlob(int pieceCount, const QString &dravDirectory,
                                                const QString &archivePath, const QStringList &existingKeys)
{
    return m_store->writeLogChunksToBlob(pieceCount, dravDirectory, archivePath, existingKeys);
}

// Nothing is returned, so a caller cannot learn from this call whether the revert worked.
void CZUVMetadataInterface::revertBlobLogChunks() { m_store->revertBlobLogChunks(); }
