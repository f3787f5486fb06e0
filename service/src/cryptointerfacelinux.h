#pragma once
// CCryptoInterface over the AES helpers of CGlobal: a master key and a session
// key of one size (16 or 32 bytes), held as lower-case hex text.

#include "cryptointerface.h"

class CCryptoInterfaceLinux final : public CCryptoInterface
{
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keySize);
    ~CCryptoInterfaceLinux();
    CCryptoInterfaceLinux(const CCryptoInterfaceLinux &) = delete;
    CCryptoInterfaceLinux &operator=(const CCryptoInterfaceLinux &) = delete;

    int generateKey(int keyType) override;
    int stubOperation() override;
    int exportKey(int keyType, QString *key, bool wrap) override;
    int importKey(int keyType, const QString &key, bool wrapped) override;
    int encryptData(const QString &plain, QString *hexCipher) override;
    int decryptData(const QString &hexCipher, QString *plain) override;

private:
    QString m_masterKey;
    QString m_sessionKey;
    int m_keySize = 32;
};
