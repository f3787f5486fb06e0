#pragma once
// CStagingDirectory: whether the agent may use the staging directory, judged
// once by every command and pass before it reads, empties, unpacks into or
// runs anything from it, and the emptying itself.
//
// The directory's value comes from the store, SET or an imported file, and
// its default lies in the world-writable /tmp, so the value alone proves
// nothing. The directory is the agent's when:
// - the value passes the staging directory rule (CCommand), system
//   directories included;
// - every ancestor is a real directory owned by the agent's user (root) and
//   writable by no one else unless it has the sticky bit (as /tmp);
// - the directory itself is a real directory (not a link) owned by that user
//   and writable by no one else;
// - it holds the agent's marker (a dot file), or it holds no entry at all and
//   is marked now, or it is the directory the root document already named
//   when this version first ran, adopted once and marked then.
// A missing directory is made only where the caller creates: mode 0700, never
// through a link, and marked at once. The walk and every later step of this
// class work from descriptors opened without following a link.
//
// A refusal is a console text that names the directory, its owner and what
// to do; callers print it and log it as an ERROR.
#include "fd.h"

#include <QString>

#include <sys/types.h>

class CStagingDirectory
{
public:
    static const char kMarkerName[];
    // The vital document that records the first run's staging directory.
    static const char kRecordDocument[];

    explicit CStagingDirectory(const QString &path);
    CStagingDirectory(const CStagingDirectory &) = delete;
    CStagingDirectory &operator=(const CStagingDirectory &) = delete;

    // Judges the directory (creating and marking a missing one with create)
    // and claims it for the agent; false when refused or missing.
    bool open(bool create);
    // The same judgement, but nothing is created, marked or recorded.
    bool assess();

    bool isMissing() const { return m_missing; }
    const QString &path() const { return m_path; }
    int descriptor() const { return m_directory.get(); }
    QString refusal() const { return m_refusal; }

    // After a successful open: empties the directory; its hidden entries, the
    // marker among them, stay.
    bool clear();
    // After a successful open: empties the directory and removes it, the
    // marker last; false (and the marker kept) when anything else is left.
    bool remove();

    // The root document's staging directory as this version first finds it:
    // recorded once, on the first run, before any store value can change it
    // (empty without a root document: a fresh install adopts nothing).
    static void recordFirstRun();

private:
    enum class Claim { Marked, Empty, Adoptable, Foreign };

    bool walk(bool create);
    bool checkAncestor(int fd, const QString &path);
    bool openLast(int parent, const QByteArray &name, bool create);
    bool checkDirectory();
    Claim claimOf() const;
    bool writeMarker();
    bool refuse(const QString &reason, uid_t owner, bool canRemove = true);

    QString m_path;
    CFd m_parent;
    CFd m_directory;
    QByteArray m_name;
    bool m_missing = false;
    QString m_refusal;
};
