#pragma once

#include <QString>
#include <optional>

namespace hurlix::oauth {

// Where refresh tokens are kept between runs: the system keyring, never a plain file.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // How one request went. A value that is not there is no error: found is false.
    struct Result {
        bool ok = false;
        bool found = false;
        QString value;
        QString error; // for the user, when !ok
    };

    virtual Result read(const QString& key) = 0;
    virtual Result write(const QString& key, const QString& value) = 0;
    virtual Result remove(const QString& key) = 0;
};

// The system keyring through QtKeychain (the Secret Service on Linux), under the service name
// "Hurlix sign-in". Each request waits for its answer in a local event loop, so the user
// interface stays live while the keyring asks to be unlocked. QtKeychain's fall-back to a plain
// settings file stays off: with no keyring, requests fail and say so. Without a running session
// bus they fail at once, so that none is started for them.
class Keyring : public SecretStore {
public:
    static constexpr const char16_t* Service = u"Hurlix sign-in";
    // Long enough for the user to type the keyring's password when it asks for it.
    static constexpr int DefaultTimeoutMs = 120000;

    explicit Keyring(int timeoutMs = DefaultTimeoutMs);

    Result read(const QString& key) override;
    Result write(const QString& key, const QString& value) override;
    Result remove(const QString& key) override;

private:
    int m_timeoutMs;
};

} // namespace hurlix::oauth
