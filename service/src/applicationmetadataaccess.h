#pragma once
// What the application object's own operations need of the program's state:
// typed reads of a (namespace, key), the write of a text, the reload of the
// stored processor credentials and the processor facts of the store adapter.
// The metadata interface and the store adapter provide these; tests give their own.
#include <QString>

class CApplicationMetadataAccess
{
public:
    virtual ~CApplicationMetadataAccess() = default;

    virtual QString getString(const QString &nameSpace, const QString &key) = 0;
    virtual bool getBool(const QString &nameSpace, const QString &key) = 0;
    virtual qint64 getInt(const QString &nameSpace, const QString &key) = 0;
    // The write's result code, 0 for success.
    virtual int setString(const QString &nameSpace, const QString &key, const QString &value) = 0;
    virtual int reloadQmxCredentials() = 0;
    virtual bool isVyr10System() = 0;
    // 0 with the processor's generation and firmware version.
    virtual int getQmxFirmwareVersion(int *generation, float *version) = 0;
};
