#pragma once
// CArchiveBudget: what a component's archives may unpack, over all their
// nesting levels together: bytes and entries, each archive taking its share.
// Its files come from the processor's repository, so the bound follows the
// repository's own download limit.
#include <QtGlobal>

class CArchiveBudget
{
public:
    static constexpr quint64 kExpansionPerDownload = 64;
    static constexpr quint64 kMaxEntries = 10000;
    // Extraction leaves at least this share of the target's space and inodes free.
    static constexpr quint64 kFreePercent = 5;

    CArchiveBudget(quint64 bytes, quint64 entries) : m_bytes(bytes), m_entries(entries) {}
    // A component's: 64 times the repository's download limit, 10,000 entries.
    static CArchiveBudget forComponent();

    quint64 bytes() const { return m_bytes; }
    quint64 entries() const { return m_entries; }
    // Takes an archive's share; false, and nothing taken, beyond what is left.
    bool take(quint64 bytes, quint64 entries);

private:
    quint64 m_bytes;
    quint64 m_entries;
};
