// What keeps an address off the wire, decided in one place.
#include "mailcontrol/checks.h"

#include <QTest>

using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(hurlix::mailcontrol::Unsafe)

class TestChecks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addresses_data();
    void addresses();
};

void TestChecks::addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<Unsafe>("problem");

    using U = Unsafe;
    QTest::newRow("plain") << u"user@example.com"_s << U::None;
    QTest::newRow("non-ASCII") << u"jürgen@exämple.de"_s << U::None;
    QTest::newRow("quoted local part with a comma and an @")
        << u"\"last, first@home\"@example.com"_s << U::None;
    QTest::newRow("quoted pair") << u"\"a\\\"b,c\"@example.com"_s << U::None;
    QTest::newRow("CR LF") << u"a@x\r\nRCPT TO:<b@x>"_s << U::LineBreak;
    QTest::newRow("NUL") << QStringView(u"a@x\0b", 5).toString() << U::Nul;
    QTest::newRow("angle bracket") << u"a@x> NOTIFY=NEVER"_s << U::AngleBracket;
    QTest::newRow("tab") << u"a@x\tb"_s << U::Control;
    QTest::newRow("vertical tab") << u"a@x\vb@y"_s << U::Control;
    QTest::newRow("escape") << u"\x1b[2Ja@x"_s << U::Control;
    QTest::newRow("DEL") << u"a@x\x7f"_s << U::Control;
    QTest::newRow("comma") << u"d@x, e@x"_s << U::SeveralAddresses;
    QTest::newRow("semicolon") << u"d@x;e@x"_s << U::SeveralAddresses;
    QTest::newRow("blank between two") << u"d@x e@x"_s << U::SeveralAddresses;
    QTest::newRow("comma after a quote closes") << u"\"d\"@x,e@x"_s << U::SeveralAddresses;
}

void TestChecks::addresses() {
    QFETCH(QString, address);
    QTEST(unsafeAddress(address), "problem");
}

QTEST_GUILESS_MAIN(TestChecks)
#include "tst_checks.moc"
