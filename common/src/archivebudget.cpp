// The unpacking budget of a component's archives.
#include "archivebudget.h"

#include <dwosrv/repository.h>

CArchiveBudget CArchiveBudget::forComponent()
{
    return CArchiveBudget(kExpansionPerDownload * Qmx::kMaxRepositoryFile, kMaxEntries);
}

bool CArchiveBudget::take(quint64 bytes, quint64 entries)
{
    // Both limits are compared before either is reduced, so a refusal changes nothing and neither
    // unsigned subtraction can wrap below zero.
    if (bytes > m_bytes || entries > m_entries)
        return false;
    m_bytes -= bytes;
    m_entries -= entries;
    return true;
}
