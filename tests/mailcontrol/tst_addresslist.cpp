// How a pasted text parts into mailboxes, and which of them the mail control would send.
#include "mailcontrol/addresslist.h"
#include "mailcontrol/mailbox.h"

#include <QTest>

using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

class TestAddressList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void split_data();
    void split();
    void fiveHundredAtOnce();
    void matchKey_data();
    void matchKey();
};

void TestAddressList::split_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("sendable"); // those parseMailbox takes, in order

    const QStringList three{u"anne@x.test"_s, u"bruno@x.test"_s, u"chloe@x.test"_s};
    QTest::newRow("a spreadsheet column")
        << u"anne@x.test\r\nbruno@x.test\nchloe@x.test\r\n"_s << three << three;
    QTest::newRow("a column as the one-line box keeps it")
        << u"anne@x.test; bruno@x.test; chloe@x.test"_s << three << three;
    QTest::newRow("blanks and tabs")
        << u"  anne@x.test bruno@x.test\tchloe@x.test "_s << three << three;
    QTest::newRow("a, b; c") << u"anne@x.test, bruno@x.test; chloe@x.test"_s << three << three;
    QTest::newRow("empty pieces between separators")
        << u",;anne@x.test,, ;bruno@x.test;;\n\nchloe@x.test,"_s << three << three;
    QTest::newRow("an address book's line, its comma in the name")
        << u"Smith, Anne <anne@x.test>"_s << QStringList{u"Smith, Anne <anne@x.test>"_s}
        << QStringList{u"Smith, Anne <anne@x.test>"_s};
    QTest::newRow("a To line with quoted names holding commas")
        << uR"("Doe, John" <john@x.test>, "Smith, Anne" <anne@x.test>, carl@x.test)"_s
        << QStringList{u"Doe, John <john@x.test>"_s, u"Smith, Anne <anne@x.test>"_s,
                       u"carl@x.test"_s}
        << QStringList{u"Doe, John <john@x.test>"_s, u"Smith, Anne <anne@x.test>"_s,
                       u"carl@x.test"_s};
    QTest::newRow("two address-book lines one after the other")
        << u"Smith, Anne <anne@x.test> Doe, John <john@x.test>"_s
        << QStringList{u"Smith, Anne <anne@x.test>"_s, u"Doe, John <john@x.test>"_s}
        << QStringList{u"Smith, Anne <anne@x.test>"_s, u"Doe, John <john@x.test>"_s};
    QTest::newRow("two spreadsheet columns, the name and the address")
        << u"Anne Martin\tanne@x.test\r\nMartin, Bruno\tbruno@x.test\nchloe@x.test\r\n"_s
        << QStringList{u"Anne Martin <anne@x.test>"_s, u"Martin, Bruno <bruno@x.test>"_s,
                       u"chloe@x.test"_s}
        << QStringList{u"Anne Martin <anne@x.test>"_s, u"Martin, Bruno <bruno@x.test>"_s,
                       u"chloe@x.test"_s};
    QTest::newRow("a name, a blank and an address stay apart")
        << u"Anne anne@x.test"_s << QStringList{u"Anne"_s, u"anne@x.test"_s}
        << QStringList{u"anne@x.test"_s};
    QTest::newRow("a semicolon ends a name")
        << u"Smith; Doe, John <john@x.test>"_s
        << QStringList{u"Smith"_s, u"Doe, John <john@x.test>"_s}
        << QStringList{u"Doe, John <john@x.test>"_s};
    QTest::newRow("a quoted pair in a quoted name")
        << uR"("Anne \(A\) Smith" <anne@x.test>)"_s
        << QStringList{u"Anne (A) Smith <anne@x.test>"_s}
        << QStringList{u"Anne (A) Smith <anne@x.test>"_s};
    QTest::newRow("an address in brackets alone is stored bare")
        << u"<anne@x.test>"_s << QStringList{u"anne@x.test"_s} << QStringList{u"anne@x.test"_s};
    QTest::newRow("an address before brackets is a name")
        << u"anne@home <anne@x.test>"_s << QStringList{u"anne@home <anne@x.test>"_s}
        << QStringList{u"anne@home <anne@x.test>"_s};
    QTest::newRow("a name without an address")
        << u"Jean Dupont, anne@x.test"_s << QStringList{u"Jean Dupont"_s, u"anne@x.test"_s}
        << QStringList{u"anne@x.test"_s};
    QTest::newRow("a name without an address, last")
        << u"anne@x.test Jean Dupont"_s << QStringList{u"anne@x.test"_s, u"Jean Dupont"_s}
        << QStringList{u"anne@x.test"_s};
    QTest::newRow("a typo with no at sign among addresses")
        << u"anne@x.test\npierre.x.test\nbruno@x.test"_s
        << QStringList{u"anne@x.test"_s, u"pierre.x.test"_s, u"bruno@x.test"_s}
        << QStringList{u"anne@x.test"_s, u"bruno@x.test"_s};
    QTest::newRow("a typo before a named mailbox is no part of its name")
        << u"pierre.x.test, Smith, Bob <bob@x.test>"_s
        << QStringList{u"pierre.x.test"_s, u"Smith, Bob <bob@x.test>"_s}
        << QStringList{u"Smith, Bob <bob@x.test>"_s};
    QTest::newRow("control characters stay in their address")
        << u"a\x01"
           u"b@x.test c@x.test\x7f d@x.test"_s
        << QStringList{u"a\x01"
                       u"b@x.test"_s,
                       u"c@x.test\x7f"_s, u"d@x.test"_s}
        << QStringList{u"d@x.test"_s};
    QTest::newRow("an unclosed bracket takes the rest of its line")
        << u"Anne <anne@x.test, bob@x.test\ncarl@x.test"_s
        << QStringList{u"Anne <anne@x.test, bob@x.test"_s, u"carl@x.test"_s}
        << QStringList{u"carl@x.test"_s};
    QTest::newRow("a quoted local part is one word")
        << uR"("a b"@x.test)"_s << QStringList{uR"("a b"@x.test)"_s}
        << QStringList{uR"("a b"@x.test)"_s};
    QTest::newRow("nothing but separators") << u" ,; \r\n\t"_s << QStringList() << QStringList();
}

void TestAddressList::split() {
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, sendable);
    const QStringList got = splitMailboxes(text);
    QCOMPARE(got, pieces);
    QStringList taken;
    for (const QString& piece : got) {
        if (std::holds_alternative<Mailbox>(parseMailbox(piece)))
            taken.append(piece);
    }
    QCOMPARE(taken, sendable);
}

void TestAddressList::fiveHundredAtOnce() {
    QStringList addresses;
    QString text;
    for (int i = 0; i < 500; ++i) {
        addresses.append(i % 2 ? u"m%1@x.test"_s.arg(i) : u"Member %1 <m%1@x.test>"_s.arg(i));
        text += (i % 3 == 0 ? u"\r\n"_s : i % 3 == 1 ? u", "_s : u"; "_s) + addresses.back();
    }
    QCOMPARE(splitMailboxes(text), addresses);
}

void TestAddressList::matchKey_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("key");
    QTest::newRow("bare") << u"jean@x.test"_s << u"jean@x.test"_s;
    QTest::newRow("named") << u"Jean Dupont <jean@x.test>"_s << u"jean@x.test"_s;
    QTest::newRow("letter case") << u"Zoe <Zoe@X.test>"_s << u"zoe@x.test"_s;
    QTest::newRow("no address: the value itself") << u"Pierre.X.test"_s << u"pierre.x.test"_s;
}

void TestAddressList::matchKey() {
    QFETCH(QString, value);
    QFETCH(QString, key);
    QCOMPARE(hurlix::mailcontrol::matchKey(value), key);
}

QTEST_GUILESS_MAIN(TestAddressList)
#include "tst_addresslist.moc"
