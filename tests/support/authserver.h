#pragma once

#include "oauth/providers.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace hurlix::testing {

// The test authorization server (tests/servers/authserver.py) on a free loopback port, run by the
// test's own Python process and stopped by that process's id when the helper goes.
class AuthServer {
public:
    struct Options {
        QString clientId = QStringLiteral("hurlix-test-client");
        QString clientSecret;                                       // demanded when set
        QString scope = QStringLiteral("smtp.send offline_access"); // the one it accepts
        int expiresInSecs = 3600;
        bool rotate = false; // a new refresh token at every refresh
        bool deny = false;   // the user declines at the sign-in page
    };

    explicit AuthServer(const Options& options);
    AuthServer()
        : AuthServer(Options{}) {}
    ~AuthServer();
    AuthServer(const AuthServer&) = delete;
    AuthServer& operator=(const AuthServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QUrl url(const QString& path) const;
    const Options& options() const { return m_options; }
    // The provider it stands for: id "test", title "Test", for the server name "localhost".
    oauth::Provider provider() const;

    // The requests it saw, in order: "GET /authorize", "POST /token authorization_code", ...
    QStringList requests() const;
    // The requests as it recorded them: path, parameter names, the values that are no secret.
    QList<QJsonObject> requestRecords() const;
    // The file listing every token it issued, for the test SMTP server to check against.
    QString tokensFile() const;
    // Every access and refresh token it issued so far.
    QStringList issuedTokens() const;
    // The refresh tokens issued so far stop working, as when the user revokes the program's access.
    bool revokeRefreshTokens();
    // Stops the server, so that the token endpoint does not answer.
    void stop();

private:
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// Stands in for the user's web browser (tests/servers/browser.py): each URL it is asked to open is
// followed by its own process, which the helper waits for and ends by its id.
class Browser {
public:
    enum class Mode {
        SignIn,         // follows the URL and its redirect back, as a user who signs in
        ForgeFirst,     // first sends the program an answer with a wrong state, then the real one
        OversizedFirst, // first sends the program a request of a megabyte, then the real one
        SlowFirst,      // first a request that never ends, until the program answers it
        Ignore,         // opens nothing, as a user who closes the page
        FailToStart,    // reports that no browser could be started
    };
    explicit Browser(Mode mode = Mode::SignIn)
        : m_mode(mode) {}
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The function to hand to the sign-in in place of the system browser.
    std::function<bool(const QUrl&)> opener();
    QList<QUrl> opened() const { return m_opened; }
    // Everything the browser processes printed, after each has ended.
    QString output();

private:
    Mode m_mode;
    QList<QUrl> m_opened;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_output;
};

} // namespace hurlix::testing
