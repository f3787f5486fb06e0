#pragma once
// Package verification as the stage, deploy, queued-update and import-keys
// executors use it. Results: 0 verified or done, 1 failed.

#include <QString>

class CSecurityUtility
{
public:
    virtual ~CSecurityUtility() = default;

    // Every vnpak and rpm package directly in the staging directory.
    virtual int verifyComponents(const QString &stagingDirectory) = 0;
    // rpm's own digest and signature check of one package file.
    virtual int verifyRpmChecksig(const QString &rpmFile) = 0;
    // The update manager's files copied into the staging directory.
    virtual int verifyDRAVFiles(const QString &directory) = 0;
    // The maker's package-signing keys in the agent's rpm database.
    virtual int importKnownKeys() = 0;
    // One package file signed with one of the maker's package-signing keys.
    virtual int verifyRpmSignerKey(const QString &rpmFile) = 0;
};
