#pragma once
// Key management and data encryption as the store adapter and the update-manager
// adapter use it. Results: 0 success, 1 failure.

#include <QString>

class CCryptoInterface
{
public:
    // Key types.
    static constexpr int SessionKey = 0;
    static constexpr int MasterKey = 1;

    virtual int generateKey(int keyType) = 0;
    virtual int stubOperation() = 0;
    virtual int exportKey(int keyType, QString *key, bool wrap) = 0;
    virtual int importKey(int keyType, const QString &key, bool wrapped) = 0;
    virtual int encryptData(const QString &plain, QString *hexCipher) = 0;
    virtual int decryptData(const QString &hexCipher, QString *plain) = 0;

protected:
    // Not virtual: an instance is destroyed through its concrete type only.
    ~CCryptoInterface() = default;
};
