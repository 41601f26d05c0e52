// What keeps an address off the wire, decided in one place.
#include "mailcontrol/checks.h"
#include "mailcontrol/mailbox.h"

#include <QTest>

using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

// Lets the enum travel through QVariant, which addColumn and QFETCH rely on. The macro has to
// stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(hurlix::mailcontrol::Unsafe)

class TestChecks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addresses_data();
    void addresses();
    void mailboxes_data();
    void mailboxes();
};

void TestChecks::addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<Unsafe>("problem");

    using U = Unsafe;
    QTest::newRow("plain") << u"user@example.com"_s << U::None;
    QTest::newRow("non-ASCII") << u"jürgen@exämple.de"_s << U::None;
    // Inside quotes the comma and the first @ are plain characters of the local part, so this is
    // still one address.
    QTest::newRow("quoted local part with a comma and an @")
        << u"\"last, first@home\"@example.com"_s << U::None;
    // The backslash keeps the inner quote from closing the quoted part. If it did close it, the
    // comma would count as a separator.
    QTest::newRow("quoted pair") << u"\"a\\\"b,c\"@example.com"_s << U::None;
    // The value also holds a blank and angle brackets, but the line break is the problem reported.
    QTest::newRow("CR LF") << u"a@x\r\nRCPT TO:<b@x>"_s << U::LineBreak;
    // The length 5 covers a, @, x, NUL and b. Without it the string would end at the NUL and the
    // row would test "a@x".
    QTest::newRow("NUL") << QStringView(u"a@x\0b", 5).toString() << U::Nul;
    QTest::newRow("angle bracket") << u"a@x> NOTIFY=NEVER"_s << U::AngleBracket;
    QTest::newRow("tab") << u"a@x\tb"_s << U::Control;
    QTest::newRow("vertical tab") << u"a@x\vb@y"_s << U::Control;
    QTest::newRow("escape") << u"\x1b[2Ja@x"_s << U::Control;
    // DEL is 0x7F, above the printable ASCII characters, so a test for codes below 0x20 alone
    // would miss it.
    QTest::newRow("DEL") << u"a@x\x7f"_s << U::Control;
    QTest::newRow("comma") << u"d@x, e@x"_s << U::SeveralAddresses;
    QTest::newRow("semicolon") << u"d@x;e@x"_s << U::SeveralAddresses;
    QTest::newRow("blank between two") << u"d@x e@x"_s << U::SeveralAddresses;
    // The quoted part ends before the @, so the comma separates again.
    QTest::newRow("comma after a quote closes") << u"\"d\"@x,e@x"_s << U::SeveralAddresses;
}

void TestChecks::addresses() {
    QFETCH(QString, address);
    QTEST(unsafeAddress(address), "problem");
}

void TestChecks::mailboxes_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<QString>("name");
    QTest::addColumn<Unsafe>("problem");

    using U = Unsafe;
    const auto sent = [](const char* row, const QString& value, const QString& address,
                         const QString& name) {
        QTest::newRow(row) << value << address << name << U::None;
    };
    // The address and name columns stay empty here, as mailboxes() does not compare them for a
    // refused value.
    const auto refused = [](const char* row, const QString& value, Unsafe problem) {
        QTest::newRow(row) << value << QString() << QString() << problem;
    };
    sent("an address alone", u"john@example.org"_s, u"john@example.org"_s, QString());
    sent("name and address", u"John Doe <john@example.org>"_s, u"john@example.org"_s,
         u"John Doe"_s);
    sent("non-ASCII", u"Jürgen Müller <jürgen@exämple.de>"_s, u"jürgen@exämple.de"_s,
         u"Jürgen Müller"_s);
    sent("a comma in the name", u"Doe, John <john@example.org>"_s, u"john@example.org"_s,
         u"Doe, John"_s);
    sent("brackets alone", u"<john@example.org>"_s, u"john@example.org"_s, QString());
    sent("blanks after", u"John <john@example.org>  "_s, u"john@example.org"_s, u"John"_s);
    refused("a name alone", u"John Doe"_s, U::NoAddress);
    refused("empty brackets", u"John Doe <>"_s, U::NoAddress);
    refused("no domain", u"john@"_s, U::NoAddress);
    refused("no local part", u"John <@example.org>"_s, U::NoAddress);
    refused("an address before a mailbox", u"a@x.org, John <j@x.org>"_s, U::SeveralAddresses);
    refused("an address after a mailbox", u"John <j@x.org> a@x.org"_s, U::SeveralAddresses);
    refused("two in the brackets", u"John <a@x.org, b@x.org>"_s, U::SeveralAddresses);
    // A second pair of brackets is reported as a bracket problem, while two addresses inside one
    // pair count as several addresses.
    refused("two mailboxes", u"John <a@x.org> <b@x.org>"_s, U::AngleBracket);
    refused("an unclosed bracket", u"John <a@x.org"_s, U::AngleBracket);
    refused("a tab in the name", u"John\tDoe <a@x.org>"_s, U::Control);
    // Trailing blanks are accepted above, but a trailing CR LF is not trimmed away and refuses the
    // value.
    refused("a line break after", u"John <a@x.org>\r\n"_s, U::LineBreak);
    refused("a group", u"friends: a@x.org;"_s, U::SeveralAddresses);
}

void TestChecks::mailboxes() {
    QFETCH(QString, value);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(Unsafe, problem);
    // The result holds either a Mailbox or the Unsafe reason, so each branch checks which one it
    // is before std::get, which throws on the wrong one.
    const auto parsed = parseMailbox(value);
    if (problem != Unsafe::None) {
        QVERIFY(std::holds_alternative<Unsafe>(parsed));
        QCOMPARE(std::get<Unsafe>(parsed), problem);
        // For a refused value addressOf returns the whole text unchanged, not an empty string or a
        // part of it.
        QCOMPARE(addressOf(value), value);
        return;
    }
    QVERIFY(std::holds_alternative<Mailbox>(parsed));
    QCOMPARE(std::get<Mailbox>(parsed).address, address);
    QCOMPARE(std::get<Mailbox>(parsed).name, name);
    QCOMPARE(addressOf(value), address);
}

QTEST_GUILESS_MAIN(TestChecks)
#include "tst_checks.moc"
