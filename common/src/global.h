#pragma once
// CGlobal: the all-static holder of the common runtime's helpers, and the
// process-wide directories and flags. Its implementation is split by topic into
// global*.cpp files; each topic keeps its declarations in its own section below.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// ---- Process-wide directories and flags ----

class CGlobal
{
public:
    CGlobal() = delete;

    // ---- Paths and text helpers ----

    // ---- Result codes and MessageIds ----

    // ---- Processes and shell commands ----

    // ---- Console input and output ----

    // ---- Files and directories ----

    // ---- Versions and component discovery ----

    // ---- Zip extraction ----

    // ---- Platform probes and virtual-media mounting ----

    // ---- Instance locks, pid file and service start-up helpers ----

    // ---- Crypto library loading ----

    // ---- AES, hex and base64 helpers ----

    // ---- Package signature verification ----
};
