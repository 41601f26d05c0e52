// The login with an OAuth 2.0 sign-in (XOAUTH2, OAUTHBEARER), tried before the password login.
#include "mailcontrol/checks.h"
#include "mailcontrol/session.h"
#include "mailcontrol/signins.h"
#include "mailcontrol/tlspolicy.h"
#include "oauth/sasl.h"

namespace hurlix::mailcontrol {

namespace {

// The wait is told in whole minutes, rounded down: 150000 ms reads as 2. The user name goes
// through printable() so that a line break in it cannot reshape the text of the box.
QString signInPrompt(const oauth::Provider& provider, const QString& user, int timeoutMs) {
    return u"Sign in to "_qs + provider.title + u" to send as " + printable(user) +
           u"?\n\nHurlix will open " + provider.title +
           u"'s sign-in page in your web browser. Sign in there and allow Hurlix to send mail "
           u"for you; the broadcast goes on by itself once you have (Hurlix waits up to " +
           QString::number(timeoutMs / 60000) +
           u" minutes). Hurlix keeps the sign-in in your keyring, so later broadcasts need no "
           u"sign-in.\n\nCancel asks for a password instead.";
}

} // namespace

// Builds a notice about the login that is not a verdict on it, hence Result::Ok; a caller that
// returns it as a failure has to set the code itself.
StepResult Session::told(Why why, const QString& value, const QString& error) const {
    StepResult r = decided(Step::Auth, Result::Ok, why);
    r.detail.value = value;
    r.detail.error = error;
    return r;
}

// Comes back empty when no bearer login can be made: no common mechanism, no verified TLS, no
// account, or a sign-in that was cancelled or failed. Every other way out returns a result that
// settles the step.
std::optional<StepResult> Session::bearerLogin(const QString& user, SignIns& signIns,
                                               const std::function<void(const StepResult&)>& tell) {
    // Told before the early returns below, so the user hears of them even when no token is used.
    for (const QString& problem : signIns.untoldProblems())
        tell(told(Why::SignInSettings, problem));
    const QList<QByteArray> offered = m_offered.mechanisms.value_or(QList<QByteArray>());
    const Bearer bearer = chooseBearer(offered);
    // A token goes only over TLS whose certificate was verified against the server's name: it
    // opens the user's mailbox, and a line on this computer is no reason to send it unprotected.
    if (bearer == Bearer::None || !m_verified)
        return std::nullopt;
    oauth::Account* account = signIns.account(verifyName(m_serverName, m_dialledHost), user);
    if (!account)
        return std::nullopt;
    // Checked before the name is shown in the prompt or built into a response.
    if (auto refused = refuseValue(Step::Auth, user))
        return *refused;
    const QString title = account->provider().title;
    const int timeout = timeouts.of(Step::Auth);
    const QByteArray name = bearerName(bearer);

    Heard heard;
    // The second round is reached only after a refusal, and asks the account for its token again;
    // heard keeps the reply of the last round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        oauth::Account::Token token = account->accessToken();
        if (!token.note.isEmpty())
            tell(told(Why::SignInNote, token.note));
        if (token.status == oauth::Account::Token::Status::NeedsSignIn) {
            const int waitMs = signIns.hooks().signInTimeoutMs;
            // The browser opens only after a yes. A no, like a failed sign-in further down, marks
            // the account through fallBack() and leaves without a result.
            if (!signIns.hooks().confirm(signInPrompt(account->provider(), user, waitMs))) {
                signIns.fallBack(*account);
                tell(told(Why::SignInCancelled, title));
                return std::nullopt;
            }
            tell(told(Why::SignInStarting, title, QString::number(waitMs / 60000)));
            token = account->signIn(signIns.hooks().openBrowser, waitMs);
            if (!token.note.isEmpty())
                tell(told(Why::SignInNote, token.note));
            if (token.status != oauth::Account::Token::Status::Ready) {
                signIns.fallBack(*account);
                tell(told(Why::SignInFailed, title, token.detail));
                return std::nullopt;
            }
        } else if (token.status == oauth::Account::Token::Status::Failed) {
            StepResult r = told(Why::SignInUnavailable, title, token.detail);
            // told() has set Ok, which would pass for a login that worked. Unlike a cancelled
            // sign-in, this failure is returned as the outcome of the step.
            r.code = Result::SecurityFailed;
            return r;
        }

        const QByteArray response =
            bearer == Bearer::XOAuth2
                ? oauth::xoauth2Response(user, token.access)
                : oauth::oauthBearerResponse(user, verifyName(m_serverName, m_dialledHost),
                                             m_dialledPort, token.access);
        // Holds the bare token and the encoded response, the two forms in which it appears in this
        // exchange; set before the command is written and replaced in each round.
        m_tokens = {token.access, QString::fromLatin1(response)};
        if (!m_line.isOpen()) // the server may have given up while the user signed in
            return failed(Step::Auth, Heard{Wait::Closed, {}, {}, {}, {}});
        heard = m_line.exchange("AUTH " + name + ' ' + response + "\r\n", timeout);
        if (heard.replied() && heard.reply.kind() == ReplyClass::Intermediate) {
            // The error challenge (RFC 7628 3.2.2): answered so that the server ends the exchange.
            const QByteArray abort =
                bearer == Bearer::XOAuth2 ? oauth::xoauth2Abort() : oauth::oauthBearerAbort();
            // Overwrites the challenge, so the checks below judge the server's final reply and not
            // the intermediate one.
            heard = m_line.exchange(abort + "\r\n", timeout);
        }
        // Another round makes sense only on a line that is still in conversation; a missing reply,
        // a closing code or success ends the loop.
        if (!heard.replied() || closesConversation(heard.reply.code) || accepted(Step::Auth, heard))
            break;
        // Refused: a token the server no longer takes is renewed once.
        account->refused();
    }

    bool refused = false;
    StepResult r = loginOutcome(heard, refused);
    // A refusal gets the reason that names the token, in place of the one loginOutcome() chose.
    if (refused)
        r.detail.why = Why::TokenRefused;
    r.detail.login = user;
    r.detail.mechanism = QString::fromLatin1(name) + u" (" + title + u" sign-in)";
    return r;
}

} // namespace hurlix::mailcontrol
