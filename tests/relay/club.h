#pragma once

// What the relay tests against a provider with limits share: the club's login and message, its
// members, and the check that each got it once.
#include <QStringList>

namespace hurlix::testing::club {

inline const QString Sender = QStringLiteral("club@hurlix-client.example");
inline const QString Password = QStringLiteral("app password: 4 words");
inline const QString Subject = QStringLiteral("Spring meeting");
inline const QString Message =
    QStringLiteral("Hello,\r\n\r\nthe spring meeting is on 4 April.\r\n");

inline QStringList members(int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(QStringLiteral("member%1@example.com").arg(i, 4, 10, QLatin1Char('0')));
    return list;
}

// Every recipient once, in any order.
inline bool onceEach(QStringList got, QStringList list) {
    got.sort();
    list.sort();
    return got == list;
}

} // namespace hurlix::testing::club
