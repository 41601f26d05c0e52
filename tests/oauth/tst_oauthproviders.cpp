// The provider table and its configuration file: which servers get an OAuth sign-in, with which
// endpoints, and what a mistake in the file says.
#include "oauth/providers.h"
#include "oauth/providertable.h"
#include "support/tempfolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <sys/stat.h>

using namespace hurlix::oauth;
using namespace Qt::StringLiterals;

namespace {

// One line per provider: id, endpoints, scope, servers, client, extra parameters.
QStringList summary(const Configuration& c) {
    // Flattening each provider to one line lets a single comparison cover all its fields, in
    // order. Empty fields keep their separators: a provider with client 1234, no secret and no
    // extra parameters ends in "1234 |  | ".
    QStringList lines;
    for (const Provider& p : c.providers) {
        QStringList extra;
        for (const auto& [name, value] : p.authorizationParameters)
            extra.append(name + u'=' + value);
        lines.append(QStringList{p.id, p.authorizationUrl.toString(), p.tokenUrl.toString(),
                                 p.scope, p.servers.join(u','), p.clientId, p.clientSecret,
                                 extra.join(u'&')}
                         .join(u" | "));
    }
    return lines;
}

// The tenant follows directly, as in Ms + "common/oauth2/v2.0/token".
const QString Ms = u"https://login.microsoftonline.com/"_s;
const QString MsScope = u"https://outlook.office.com/SMTP.Send offline_access"_s;
const QString MsServers = u"smtp.office365.com,smtp-mail.outlook.com"_s;

} // namespace

// parse and serverLookup work on text in memory. The two loading tests go through a real file,
// found by pointing XDG_CONFIG_HOME at a temporary folder, and the last test checks the table that
// the known providers come from.
class TestOAuthProviders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void serverLookup();
    void loadsFromTheConfigurationFolder();
    void aFileOthersCanChangeOrTooLargeIsNotUsed_data();
    void aFileOthersCanChangeOrTooLargeIsNotUsed();
    void endpoints_data();
    void endpoints();
    void builtInTableIsWhole();
};

void TestOAuthProviders::parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("providers");
    // Only the start is given, so the explanation that follows can be reworded without touching
    // the rows.
    QTest::addColumn<QStringList>("problems"); // the start of each, in order

    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{};
    // A known section without a client_id is not a mistake: it gives neither a provider nor a
    // problem, even with a tenant set.
    QTest::newRow("a known provider without a client ID changes nothing")
        << QByteArray("[microsoft]\ntenant = contoso.com\n[google]\n") << QStringList{}
        << QStringList{};
    QTest::newRow("Microsoft, tenant common by default")
        << QByteArray("# the distributor's registration\n[microsoft]\nclient_id = 1234-abcd\n")
        << QStringList{u"microsoft | "_s + Ms + u"common/oauth2/v2.0/authorize | " + Ms +
                       u"common/oauth2/v2.0/token | " + MsScope + u" | " + MsServers +
                       u" | 1234-abcd |  | "}
        << QStringList{};
    // Section and setting names are read without regard to case, and the spaces and the CR around
    // a value are dropped: "  CLIENT_ID=1234" with CR LF gives the client 1234.
    QTest::newRow("Microsoft with a tenant, CR LF and comments")
        << QByteArray("; comment\r\n[Microsoft]\r\n  CLIENT_ID=1234\r\ntenant = "
                      "contoso.onmicrosoft.com\r\n")
        << QStringList{u"microsoft | "_s + Ms +
                       u"contoso.onmicrosoft.com/oauth2/v2.0/authorize | " + Ms +
                       u"contoso.onmicrosoft.com/oauth2/v2.0/token | " + MsScope + u" | " +
                       MsServers + u" | 1234 |  | "}
        << QStringList{};
    // The file gives only the client; endpoints, scope, server and the two extra parameters come
    // from the built-in table.
    QTest::newRow("Google, its desktop client's secret and offline access")
        << QByteArray("[google]\nclient_id = 99.apps.googleusercontent.com\nclient_secret = "
                      "GOCSPX-x\n")
        << QStringList{u"google | https://accounts.google.com/o/oauth2/v2/auth | "
                       u"https://oauth2.googleapis.com/token | https://mail.google.com/ | "
                       u"smtp.gmail.com | 99.apps.googleusercontent.com | GOCSPX-x | "
                       u"access_type=offline&prompt=consent"_s}
        << QStringList{};
    // Server names are put in lower case and lose a final dot, and the two spaces in the scope
    // become one. For google the servers line replaces the built-in smtp.gmail.com instead of
    // adding to it. Providers come out in the order of the file.
    QTest::newRow("another provider, and a known one for other server names")
        << QByteArray("[example]\nservers = SMTP.Example.com, mail.example.com.\n"
                      "authorization_url = https://id.example.com/auth?x=1\n"
                      "token_url = https://id.example.com/token\nscope = smtp  offline\n"
                      "client_id = hurlix\n[google]\nclient_id = g\nservers = smtp.corp.test\n")
        << QStringList{u"example | https://id.example.com/auth?x=1 | https://id.example.com/token "
                       u"| smtp offline | smtp.example.com,mail.example.com | hurlix |  | "_s,
                       u"google | https://accounts.google.com/o/oauth2/v2/auth | "
                       u"https://oauth2.googleapis.com/token | https://mail.google.com/ | "
                       u"smtp.corp.test | g |  | access_type=offline&prompt=consent"_s}
        << QStringList{};

    // The tenant becomes part of the endpoint's path, where "../" and "/" would lead to another
    // one. The provider is dropped rather than falling back to common.
    QTest::newRow("a tenant that would move the endpoint")
        << QByteArray("[microsoft]\nclient_id = 1\ntenant = ../evil/x\n") << QStringList{}
        << QStringList{u"line 3 ([microsoft] tenant): a tenant is"_s};
    // A missing setting has no line of its own, so the problem names the line of the section
    // header.
    QTest::newRow("another provider lacking its endpoints")
        << QByteArray("[example]\nservers = smtp.example.com\nscope = s\nclient_id = c\n")
        << QStringList{}
        << QStringList{u"line 1 ([example] authorization_url): missing"_s,
                       u"line 1 ([example] token_url): missing"_s};
    QTest::newRow("a token endpoint in plain http elsewhere")
        << QByteArray("[example]\nservers = s\nauthorization_url = https://a.test/\n"
                      "token_url = http://a.test/token\nscope = s\nclient_id = c\n")
        << QStringList{} << QStringList{u"line 4 ([example] token_url): an endpoint is an https"_s};
    QTest::newRow("unknown setting, stray lines, a repeated section")
        << QByteArray("client_id = early\n[google]\nclient_id = g\nsecret = x\njust words\n"
                      "[bad section\n[google]\nclient_id = other\n")
        << QStringList{}
        << QStringList{u"line 1: a setting before the first [section]"_s,
                       u"line 5: not a \"key = value\" line"_s,
                       u"line 6: a section is a name in brackets"_s,
                       u"line 7: [google] was already given on line 2"_s,
                       u"line 4 ([google] secret): not a setting of this section"_s};
    QTest::newRow("a client ID with a space")
        << QByteArray("[google]\nclient_id = two words\n") << QStringList{}
        << QStringList{u"line 2 ([google] client_id): empty, or holds a space"_s};
}

void TestOAuthProviders::parse() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, problems);
    const Configuration c = parseConfiguration(text);
    QTEST(summary(c), "providers");
    // The sizes are compared first because a failed QCOMPARE leaves the function; the loop can
    // then index both lists.
    QCOMPARE(c.problems.size(), problems.size());
    for (qsizetype i = 0; i < problems.size(); ++i)
        QVERIFY2(c.problems[i].startsWith(problems[i]), qPrintable(c.problems[i]));
}

void TestOAuthProviders::serverLookup() {
    const Configuration c =
        parseConfiguration("[microsoft]\nclient_id = m\n[google]\nclient_id = g\n");
    QCOMPARE(providerForServer(c, u"smtp.office365.com"_s)->id, u"microsoft"_s);
    // Spaces around the name, capitals and a final dot make no difference to the lookup.
    QCOMPARE(providerForServer(c, u" SMTP-Mail.Outlook.com. "_s)->id, u"microsoft"_s);
    QCOMPARE(providerForServer(c, u"smtp.gmail.com"_s)->id, u"google"_s);
    QVERIFY(!providerForServer(c, u"smtp.example.com"_s));
    // Only the whole host name matches: the domain of a known server is not enough.
    QVERIFY(!providerForServer(c, u"gmail.com"_s));
    // Knowing a provider is not enough either; without a client ID in the configuration the server
    // gets no OAuth sign-in.
    QVERIFY(!providerForServer(parseConfiguration({}), u"smtp.gmail.com"_s));
}

void TestOAuthProviders::loadsFromTheConfigurationFolder() {
    hurlix::testing::TempFolder home;
    // Set before configurationPath() and loadConfiguration(), which look the folder up from it.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCOMPARE(configurationPath(), QString(home.path() + u"/hurlix/oauth.conf"));
    QVERIFY(loadConfiguration().providers.isEmpty()); // no file: as today
    QVERIFY(loadConfiguration().problems.isEmpty());

    QVERIFY(QDir(home.path()).mkpath(u"hurlix"_s));
    // The third line is no setting, so it is reported, with the path in front, while the two good
    // lines still give their provider.
    home.write(u"hurlix/oauth.conf"_s, "[google]\nclient_id = g\nnonsense\n");
    const Configuration c = loadConfiguration();
    QCOMPARE(c.providers.size(), 1);
    QCOMPARE(c.problems,
             QStringList{configurationPath() + u", line 3: not a \"key = value\" line"});

    // A folder where the file should be: unreadable, said so, and no provider.
    QVERIFY(QFile::remove(configurationPath()));
    QVERIFY(QDir().mkpath(configurationPath()));
    QCOMPARE(loadConfiguration().providers.size(), 0);
    QCOMPARE(loadConfiguration().problems.size(), 1);
    // The variable belongs to the whole process, so it is taken back before the next test.
    qunsetenv("XDG_CONFIG_HOME");
}

void TestOAuthProviders::aFileOthersCanChangeOrTooLargeIsNotUsed_data() {
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("comments"); // bytes of comment lines after the settings
    QTest::addColumn<QString>("told"); // empty: the file is used
    // Mode 0644 in a folder of 0755: others may read, but only the owner can change or replace the
    // file.
    QTest::newRow("the user's own") << 0644 << 0755 << 0 << QString();
    QTest::newRow("writable by all") << 0666 << 0755 << 0 << u"other users can change it."_s;
    // The file itself is protected here, but whoever can write to its folder can rename it away
    // and put another in its place.
    QTest::newRow("in a folder writable by all")
        << 0644 << 0777 << 0 << u"other users can change its folder "_s;
    QTest::newRow("a megabyte of comments")
        << 0644 << 0755 << 1024 * 1024 << u"it is larger than 1 MB"_s;
    // A comment count of -1: a FIFO in the file's place, which would never end.
    QTest::newRow("a FIFO") << 0644 << 0755 << -1 << u"it is not a regular file."_s;
}

// The file says where codes and tokens go: one that another user could have written is not used,
// and neither is one no configuration could be; the status line says why.
void TestOAuthProviders::aFileOthersCanChangeOrTooLargeIsNotUsed() {
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(int, comments);
    QFETCH(QString, told);
    hurlix::testing::TempFolder home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QVERIFY(QDir(home.path()).mkpath(u"hurlix"_s));
    QByteArray text = "[google]\nclient_id = g\n";
    while (text.size() < comments)
        text += "# a comment, as long as a line of comment may be\n";
    if (comments < 0)
        QCOMPARE(::mkfifo(QFile::encodeName(configurationPath()).constData(), 0600), 0);
    else
        home.write(u"hurlix/oauth.conf"_s, text);
    // The mode is set afterwards because the umask applies when a file is created: with the common
    // 022, a file asked for as 0666 would end up 0644 and the row would test nothing.
    QCOMPARE(::chmod(QFile::encodeName(configurationPath()).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(home.path() + u"/hurlix"_s).constData(), mode_t(folderMode)),
             0);
    const Configuration c = loadConfiguration();
    const QString path = configurationPath();
    // Both calls that need the variable are done. Unset before the checks, it doesn't stay behind
    // when one of them fails.
    qunsetenv("XDG_CONFIG_HOME");
    if (told.isEmpty()) {
        QCOMPARE(c.providers.size(), 1);
        QCOMPARE(c.problems, QStringList());
        return;
    }
    QCOMPARE(c.providers.size(), 0);
    QCOMPARE(c.problems.size(), 1);
    // The message has to name the file and give the reason of this very row, so being refused for
    // another reason fails the test.
    QVERIFY2(c.problems[0].startsWith(path + u" is not used: "_s) && c.problems[0].contains(told),
             qPrintable(c.problems[0]));
}

void TestOAuthProviders::endpoints_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("safe");
    QTest::newRow("https") << u"https://login.example.com/token"_s << true;
    // Plain http is accepted on the machine itself, where the request doesn't cross a network; the
    // three loopback rows cover IPv4, IPv6 and the name.
    QTest::newRow("http on 127.0.0.1") << u"http://127.0.0.1:8080/token"_s << true;
    QTest::newRow("http on ::1") << u"http://[::1]:8080/token"_s << true;
    QTest::newRow("http on localhost") << u"http://localhost/token"_s << true;
    QTest::newRow("http elsewhere") << u"http://login.example.com/token"_s << false;
    // A private address is still another machine, so codes and tokens would cross the network
    // unencrypted.
    QTest::newRow("http on a private address") << u"http://192.168.1.1/token"_s << false;
    QTest::newRow("credentials in the address") << u"https://u:p@login.example.com/"_s << false;
    QTest::newRow("another scheme") << u"ftp://login.example.com/"_s << false;
    // Parses as a URL with an empty host, so looking at the scheme alone would let it through.
    QTest::newRow("no host") << u"https:///token"_s << false;
}

void TestOAuthProviders::endpoints() {
    QFETCH(QString, url);
    QTEST(isSafeEndpoint(QUrl(url)), "safe");
}

// Every provider of the compiled-in table has its figures, dated and sourced, and no server is
// claimed twice; those that sign in with OAuth have safe endpoints.
void TestOAuthProviders::builtInTableIsWhole() {
    // HURLIX_DATA_DIR has to be defined by the build as a string literal, since it is joined to
    // the file name when compiled.
    QFile file(QStringLiteral(HURLIX_DATA_DIR "/providers.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(testing::useProviderTable(file.readAll()), QStringList());
    // Kept as a list of its own, because the next call changes what KnownProviders() returns.
    const QList<KnownProvider> fromFile = KnownProviders();
    // An empty text brings back the compiled-in table, which must have as many providers as the
    // file just read.
    testing::useProviderTable({});
    QCOMPARE(KnownProviders().size(), fromFile.size());
    // Without a lower limit, two empty tables would agree and the loop below would check nothing.
    QVERIFY(fromFile.size() >= 5);
    // The figures start with a year and month, such as 2031-04, then a space and the https address
    // of their source.
    static const QRegularExpression figures(u"\\A20\\d\\d-[01]\\d https://\\S+"_s);
    QSet<QString> servers;
    for (const KnownProvider& p : KnownProviders()) {
        QVERIFY2(!p.title.isEmpty() && !p.servers.isEmpty(), qPrintable(p.id));
        QVERIFY2(p.perMinute > 0 && p.perDay > 0, qPrintable(p.id));
        QVERIFY2(figures.match(p.figures).hasMatch(), qPrintable(p.figures));
        for (const QString& server : p.servers) {
            // The set spans all providers, so a name listed twice is found within one provider as
            // well as between two.
            QVERIFY2(!servers.contains(server), qPrintable(server));
            servers.insert(server);
            // Looked up in capitals and with a final dot, each server must still lead back to its
            // own entry.
            QCOMPARE(knownProviderForServer(server.toUpper() + u'.')->id, p.id);
        }
        // A provider may be in the table for its sending limits alone; without an authorization
        // address it has no endpoints or scope to check.
        if (p.authorizationUrl.isEmpty())
            continue;
        const QString tenant = QStringLiteral("common");
        // The placeholder is filled in first, as the address is only complete with a tenant.
        // Addresses without one pass through unchanged.
        QVERIFY(isSafeEndpoint(QUrl(QString(p.authorizationUrl).replace(u"{tenant}"_s, tenant))));
        QVERIFY(isSafeEndpoint(QUrl(QString(p.tokenUrl).replace(u"{tenant}"_s, tenant))));
        QVERIFY(!p.scope.isEmpty());
    }
    // A server outside the table must not be given some provider by default.
    QVERIFY(!knownProviderForServer(u"mail.example.com"_s));
}

// No test here needs a window, so the program runs without a display.
QTEST_GUILESS_MAIN(TestOAuthProviders)
#include "tst_oauthproviders.moc"
