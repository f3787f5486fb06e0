#pragma once
// CConfigurationFile: writes a component's configuration file, whose name and
// content come from the store, as root. The name is judged as text first
// (absolute, plain components, outside the agent's own trees); the write then
// walks the path from "/" one directory at a time without following a link,
// and makes a missing directory only inside one that no user but root can
// change.
#include <QByteArray>
#include <QString>

class CConfigurationFile
{
public:
    // Whether path names a file the agent may write: absolute, no empty,
    // "." or ".." component, no NUL, and neither in nor above nothing of the
    // agent's own (its trees and trust anchors, the staging directory, the
    // service's pid file).
    static bool isAcceptablePath(const QString &path, const QString &stagingDirectory);
    // Replaces or creates the file; false with *why when it was not written.
    static bool write(const QString &path, const QByteArray &content, QString *why);

private:
    static bool isInside(const QString &path, const QString &tree);
    static int openDirectory(int parent, const QByteArray &name, bool create, QString *why);
    static bool mayCreateIn(int directory);
};
