#include "mailcontrol/login.h"

namespace hurlix::mailcontrol {

Mechanism chooseMechanism(const QList<QByteArray>& offered) {
    // PLAIN takes one round trip where LOGIN takes three; both go only over a protected line.
    bool login = false;
    for (const QByteArray& name : offered) {
        const QByteArray upper = name.toUpper();
        if (upper == "PLAIN")
            return Mechanism::Plain;
        if (upper == "LOGIN")
            login = true;
    }
    return login ? Mechanism::Login : Mechanism::None;
}

QByteArray mechanismName(Mechanism mechanism) {
    switch (mechanism) {
    case Mechanism::Plain:
        return "PLAIN";
    case Mechanism::Login:
        return "LOGIN";
    case Mechanism::None:
        break;
    }
    return {};
}

QByteArray plainResponse(const QString& login, const QString& password) {
    const QByteArray message = QByteArray(1, '\0') + login.toUtf8() + '\0' + password.toUtf8();
    return message.toBase64();
}

QByteArray loginAnswer(const QString& value) {
    return value.toUtf8().toBase64();
}

} // namespace hurlix::mailcontrol
