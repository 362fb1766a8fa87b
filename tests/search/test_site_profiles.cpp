// Site profiles: each key's effect on a small page, the profiles that are refused and why, the program
// folder's profiles over the shipped ones, the choice in config.ini, and addresses taken from pages.

#include <QtTest>

#include "base/ini_file.h"
#include "base/page_address.h"
#include "search/result_page_parser.h"
#include "search/site_profiles.h"
#include "shell/settings_store.h"

namespace {

// A profile for pages of "<li>" items; each test row changes one key.
QMap<QString, QString> baseKeys() {
    // Item's named groups url, title and time become PlayURL, Title and Duration in records();
    // ItemOptions U makes the title's .* lazy so it stops at the first </a>, and Decode none
    // leaves Resolve's capture percent-encoded.
    return {
        {"Name", "Lists"},
        {"BaseURL", "http://lists.test/"},
        {"SearchURL", "%BASE%/find?q=%KEYWORDS%&n=1"},
        {"Block", "<li>"},
        {"Item", "<li><a href=\"(?<url>[^\"]+)\">(?<title>.*)</a><i>(?<time>[^<]*)</i>"},
        {"ItemOptions", "U"},
        {"Next", "<a class=\"next\" href=\"([^\"]+)\">"},
        {"Resolve", "data-src=\"([^\"]+)\""},
        {"Decode", "none"},
    };
}

// QMap walks its keys in sorted order, so the lines come out alphabetically under one [Site]
// header, and a key removed from the map is simply absent from the text.
QString profileText(const QMap<QString, QString>& keys) {
    QString text = QStringLiteral("[Site]\n");
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) text += it.key() + '=' + it.value() + '\n';
    return text;
}

// A refused profile only logs a warning and returns a default TSiteProfile, so callers must check
// the result, as eachKey does with ItemPattern.isValid().
TSiteProfile makeProfile(const QMap<QString, QString>& keys) {
    TSiteProfile p;
    QString error;
    if (!TSiteProfile::FromText(profileText(keys), "Lists", p, &error)) qWarning("%s", qPrintable(error));
    return p;
}

QStringList records(const TSiteProfile& p, const QString& page, const QString& pageAddress) {
    TResultPageParser parser(page, pageAddress, std::make_shared<TSiteProfile>(p));
    QStringList list;
    TParseData d;
    while (parser.Next(d)) list << d.PlayURL + '|' + d.Title + '|' + d.Duration;
    return list;
}

// The parent folder is made first so paths like "Sites/Lists.ini" can be written into an empty
// temporary folder; QVERIFY here only leaves this helper, recording the failure for the running
// test.
void writeFile(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

}  // namespace

class TestSiteProfiles : public QObject {
    Q_OBJECT
private slots:
    void eachKey_data();
    void eachKey();
    void shippedProfileIsTheClassicLayout();
    void refusedProfiles_data();
    void refusedProfiles();
    void programFolderProfilesAndChoice();
    void addresses_data();
    void addresses();
    void webAddresses_data();
    void webAddresses();
};

void TestSiteProfiles::eachKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("expected");
    const QString two =
        "<ul><li><a href=\"/v/1\">One</a><i>1:00</i>\n<li><a href=\"/v/2\">Two</a><i></i></ul>";
    // The second item has an empty <i></i>, so its time is the empty string rather than the row
    // being dropped.
    QTest::newRow("as given") << "Item" << baseKeys()["Item"] << two
                              << QStringList{"http://lists.test/v/1|One|1:00", "http://lists.test/v/2|Two|"};
    // One block at a time: the first item lacks its time and does not take the second one's.
    QTest::newRow("Block") << "Block"
                           << "<li>"
                           << "<li><a href=\"a\">A</a> <li><a href=\"b\">B</a><i>2:00</i>"
                           << QStringList{"http://lists.test/x/b|B|2:00"};
    // The Block value is plain text to split on, not only a tag: "<li><a" splits this page the
    // same way as "<li>".
    QTest::newRow("Block other text") << "Block"
                                      << "<li><a"
                                      << "<li><a href=\"a\">A</a> <li><a href=\"b\">B</a><i>2:00</i>"
                                      << QStringList{"http://lists.test/x/b|B|2:00"};
    // Without U the title's .* runs to the last </a>, capturing "A</a><i>1</i><a>B"; the tags are
    // dropped from the title, leaving "A1B", and the time becomes "2".
    QTest::newRow("ItemOptions none: greedy")
        << "ItemOptions"
        << ""
        << "<li><a href=\"/v\">A</a><i>1</i><a>B</a><i>2</i>" << QStringList{"http://lists.test/v|A1B|2"};
    QTest::newRow("ItemOptions U: lazy")
        << "ItemOptions"
        << "U"
        << "<li><a href=\"/v\">A</a><i>1</i><a>B</a><i>2</i>" << QStringList{"http://lists.test/v|A|1"};
    // Without i the lowercase tags in Item do not match "<LI>", so no record comes out at all.
    QTest::newRow("ItemOptions without i: case counts")
        << "ItemOptions"
        << "U"
        << "<LI><A HREF=\"/v\">A</A><I>1</I>" << QStringList{};
    QTest::newRow("ItemOptions i: caseless")
        << "ItemOptions"
        << "iU"
        << "<LI><A HREF=\"/v\">A</A><I>1</I>" << QStringList{"http://lists.test/v|A|1"};
    // Without s, . stops at the line break inside the title, so the item does not match.
    QTest::newRow("ItemOptions without s: one line")
        << "ItemOptions"
        << "U"
        << "<li><a href=\"/v\">A\nB</a><i>1</i>" << QStringList{};
    // With s the title spans the line break, and "A\nB" comes out as "A B".
    QTest::newRow("ItemOptions s: across lines")
        << "ItemOptions"
        << "sU"
        << "<li><a href=\"/v\">A\nB</a><i>1</i>" << QStringList{"http://lists.test/v|A B|1"};
    // Only url is required: a protocol-relative "//cdn.test/v" takes the page's http scheme, and
    // the missing title and time groups give empty fields.
    QTest::newRow("Item: url alone") << "Item"
                                     << "<a href=\"(?<url>[^\"]+)\""
                                     << "<li><a href=\"//cdn.test/v\">" << QStringList{"http://cdn.test/v||"};
}

// Only the row's key differs from baseKeys(), so a failure points at that one key.
void TestSiteProfiles::eachKey() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, page);
    QFETCH(QStringList, expected);
    QMap<QString, QString> keys = baseKeys();
    keys[key] = value;
    const TSiteProfile p = makeProfile(keys);
    QVERIFY(p.ItemPattern.isValid());
    QCOMPARE(records(p, page, "http://lists.test/x/find?q=a"), expected);
}

// BuiltIn() and the source tree's Classic.ini must agree on Item and Resolve, so editing one
// without the other fails here.
void TestSiteProfiles::shippedProfileIsTheClassicLayout() {
    const auto shipped = SiteProfiles::BuiltIn();
    QCOMPARE(shipped->Id, QStringLiteral("Classic"));
    QCOMPARE(shipped->Decode, QStringLiteral("url"));
    // The file beside the sources is the one built in.
    TSiteProfile file;
    QString error;
    QVERIFY2(TSiteProfile::Load(ZB_SOURCE_DIR "/data/Sites/Classic.ini", file, &error), qPrintable(error));
    QCOMPARE(file.Item, shipped->Item);
    QCOMPARE(file.Resolve, shipped->Resolve);

    // SearchURL, BaseURL, Name, Next, Resolve and Decode of the other profile, on their own.
    const TSiteProfile p = makeProfile(baseKeys());
    QCOMPARE(p.Name, QStringLiteral("Lists"));
    QCOMPARE(p.BaseURL, QStringLiteral("http://lists.test"));
    // %BASE% and %KEYWORDS% are replaced as given: the already-encoded "%61+%62" is not encoded
    // again.
    QCOMPARE(p.FirstPageAddress(p.BaseURL, "%61+%62"),
             QStringLiteral("http://lists.test/find?q=%61+%62&n=1"));
    // "&amp;" in the href is unescaped and "find?..." resolves against the page's folder /x/.
    TResultPageParser parser("<a class=\"next\" href=\"find?q=a&amp;p=2\">", "http://lists.test/x/find?q=a",
                             std::make_shared<TSiteProfile>(p));
    QCOMPARE(parser.NextPageAddress(), QStringLiteral("http://lists.test/x/find?q=a&p=2"));
    const QString watch = "<div data-src=\"/get?f=http%3A%2F%2Fa.test%2Fv.mp4\">";
    // With Decode none the capture stays percent-encoded and, being root-relative, resolves
    // against the watch page's host.
    QCOMPARE(p.FindMediaAddress(watch, "http://lists.test/w/1"),
             QStringLiteral("http://lists.test/get?f=http%3A%2F%2Fa.test%2Fv.mp4"));
    QMap<QString, QString> keys = baseKeys();
    keys["Decode"] = "url";
    QCOMPARE(makeProfile(keys).FindMediaAddress(watch, "http://lists.test/w/1"),
             QStringLiteral("http://a.test/v.mp4"));
}

// Each message names the key first; for pattern errors the offset counts characters, e.g. 16 is
// the full length of "<li>(?<url>[^\"]+", where the group was still open.
void TestSiteProfiles::refusedProfiles_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");  // "-": the key left out
    QTest::addColumn<QString>("error");
    QTest::newRow("Item: unclosed group") << "Item"
                                          << "<li>(?<url>[^\"]+"
                                          << "Item: missing closing parenthesis at offset 16";
    QTest::newRow("Next: bad class") << "Next"
                                     << "<a href=\"([^\"]+)\"[z-a]"
                                     << "Next: range out of order in character class at offset 20";
    QTest::newRow("Resolve: bad quantifier")
        << "Resolve"
        << "*src=\"([^\"]+)\""
        << "Resolve: quantifier does not follow a repeatable item at offset 0";
    QTest::newRow("Item without url") << "Item"
                                      << "<a href=\"([^\"]+)\">"
                                      << "Item: no group named url";
    QTest::newRow("Next without group") << "Next"
                                        << "<a class=\"next\">"
                                        << "Next: no group 1 to take the address from";
    QTest::newRow("unknown option letter") << "ItemOptions"
                                           << "ix"
                                           << "ItemOptions: unknown letter 'x' (i, s and U are known)";
    QTest::newRow("Decode other") << "Decode"
                                  << "base64"
                                  << "Decode: 'base64' is neither url nor none";
    QTest::newRow("SearchURL without keywords") << "SearchURL"
                                                << "%BASE%/find"
                                                << "SearchURL: no %KEYWORDS% in it";
    // Leaving out any one of these six keys gives "missing key" followed by its name.
    for (const char* key : {"Name", "SearchURL", "Block", "Item", "Next", "Resolve"})
        QTest::addRow("missing %s", key) << key << "-" << QStringLiteral("missing key %1").arg(key);
}

// "-" removes the key instead of setting it; p.Name is preset so the test can check that a refused
// profile leaves the output profile unchanged.
void TestSiteProfiles::refusedProfiles() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, error);
    QMap<QString, QString> keys = baseKeys();
    if (value == "-")
        keys.remove(key);
    else
        keys[key] = value;
    TSiteProfile p;
    p.Name = "untouched";
    QString why;
    QVERIFY(!TSiteProfile::FromText(profileText(keys), "Bad", p, &why));
    QCOMPARE(why, error);
    QCOMPARE(p.Name, QStringLiteral("untouched"));
}

// appDir ends in '/' because every path below is built by appending to it.
void TestSiteProfiles::programFolderProfilesAndChoice() {
    QTemporaryDir home;
    const QString appDir = home.path() + '/';
    QMap<QString, QString> keys = baseKeys();
    writeFile(appDir + "Sites/Lists.ini", profileText(keys));
    keys["Name"] = "Classic, changed";
    writeFile(appDir + "Sites/classic.ini", profileText(keys));  // the same file name in another case
    keys["Item"] = "(?<url>";
    writeFile(appDir + "Sites/Broken.ini", profileText(keys));

    // Ids are lowercased for the map, so the test does not depend on which case List reports.
    QMap<QString, TSiteProfileEntry> byId;
    for (const TSiteProfileEntry& e : SiteProfiles::List(appDir)) byId[e.Id.toLower()] = e;
    QCOMPARE(byId.keys(), (QStringList{"broken", "classic", "lists"}));
    // "classic.ini" matches the shipped "Classic" despite its case, so one entry is both Shipped
    // and Overridden, and its profile is the folder's file.
    QVERIFY(byId["classic"].Shipped && byId["classic"].Overridden && byId["classic"].Valid);
    QCOMPARE(byId["classic"].Profile->Name, QStringLiteral("Classic, changed"));
    QVERIFY(!byId["lists"].Shipped && byId["lists"].Valid);
    QVERIFY(!byId["broken"].Valid);
    // A refused file is still listed, with Valid false and the reason; offset 7 is the length of
    // "(?<url>".
    QCOMPARE(byId["broken"].Error, QStringLiteral("Item: missing closing parenthesis at offset 7"));

    // config.ini's choice, its BaseURL over the profile's, and a bad choice leaving the previous one.
    writeFile(appDir + "config.ini", "[Site]\nProfile=Lists\n");
    // With no BaseURL in config.ini, the chosen profile's own BaseURL, without its trailing slash,
    // ends up in the settings.
    TConfigInfo cfg;
    SettingsStore::Load(cfg, appDir, false);
    QCOMPARE(SiteProfiles::Current()->Id, QStringLiteral("Lists"));
    QCOMPARE(cfg.Site.BaseURL, QStringLiteral("http://lists.test"));
    QVERIFY(cfg.Site.ProfileError.isEmpty());
    writeFile(appDir + "config.ini", "[Site]\nProfile=Broken\nBaseURL=http://mine.test/\n");
    SettingsStore::Load(cfg, appDir, false);
    // Choosing a refused profile keeps the previously current one and stores the reason, while
    // config.ini's own BaseURL still overrides, trailing slash dropped.
    QCOMPARE(SiteProfiles::Current()->Id, QStringLiteral("Lists"));
    QCOMPARE(cfg.Site.ProfileError, QStringLiteral("Item: missing closing parenthesis at offset 7"));
    QCOMPARE(cfg.Site.BaseURL, QStringLiteral("http://mine.test"));
    writeFile(appDir + "config.ini", "[Site]\nProfile=Nowhere\n");
    SettingsStore::Load(cfg, appDir, false);
    // An unknown name is refused the same way, again keeping "Lists".
    QCOMPARE(cfg.Site.ProfileError, QStringLiteral("no site profile named 'Nowhere'"));
    QCOMPARE(SiteProfiles::Current()->Id, QStringLiteral("Lists"));

    // Without a choice, the shipped default (here replaced by the program folder's file of that name).
    writeFile(appDir + "config.ini", "[Settings]\nMaxPage=2\n");
    // With no Profile key, the current profile is the program folder's file named like the shipped
    // default, and the chosen name stays empty.
    SettingsStore::Load(cfg, appDir, false);
    QCOMPARE(SiteProfiles::Current()->Name, QStringLiteral("Classic, changed"));
    QCOMPARE(cfg.Site.Profile, QString());
    // Use() with both strings empty and no error pointer returns true and makes the built-in
    // profile current; its Item differs from the folder's file, which copied baseKeys()'s Item.
    QVERIFY(SiteProfiles::Use(QString(), QString(), nullptr));
    QCOMPARE(SiteProfiles::Current()->Item, SiteProfiles::BuiltIn()->Item);
}

// The page address has a port, a folder path and a query, so each row shows which of these
// survive: "clip.mp4" drops "abc" and "?x=1", "../../" climbs from /v2/watch/ to the root, and
// "?p=2" keeps the path.
void TestSiteProfiles::addresses_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<QString>("address");
    const QString page = "http://127.0.0.1:8080/v2/watch/abc?x=1";
    QTest::newRow("absolute") << page << "https://cdn.test/a.mp4"
                              << "https://cdn.test/a.mp4";
    QTest::newRow("protocol-relative") << page << "//cdn.test/a.mp4"
                                       << "http://cdn.test/a.mp4";
    QTest::newRow("root-relative") << page << "/get_video?video_id=a"
                                   << "http://127.0.0.1:8080/get_video?video_id=a";
    QTest::newRow("folder-relative") << page << "clip.mp4"
                                     << "http://127.0.0.1:8080/v2/watch/clip.mp4";
    QTest::newRow("parent folders") << page << "../../get?a=1&amp;b=2"
                                    << "http://127.0.0.1:8080/get?a=1&b=2";
    QTest::newRow("query only") << page << "?p=2"
                                << "http://127.0.0.1:8080/v2/watch/abc?p=2";
    QTest::newRow("base without path") << "http://site.test"
                                       << "/watch?v=1"
                                       << "http://site.test/watch?v=1";
    // Named, decimal and hex references become '"', '&' and 'A'; "&aq" and "&lt" without a
    // semicolon stay as written.
    QTest::newRow("references") << page << "/a?b=&quot;c&quot;&#38;d=&#x41;&aq=f&lt"
                                << "http://127.0.0.1:8080/a?b=\"c\"&d=A&aq=f&lt";
    QTest::newRow("empty") << page << ""
                           << "";
}

// References are unescaped before resolving, as happens for addresses taken from pages.
void TestSiteProfiles::addresses() {
    QFETCH(QString, page);
    QFETCH(QString, ref);
    QFETCH(QString, address);
    QCOMPARE(ResolveAddress(page, HtmlUnescape(ref)), address);
}

// Only http and https in any case, with a host, no blank or line break inside and nothing before
// the scheme, count as web addresses.
void TestSiteProfiles::webAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("web");
    QTest::newRow("http") << "http://127.0.0.1:1/watch?v=a" << true;
    QTest::newRow("https in capitals") << "HTTPS://Example.test/page" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://host/a.mp4" << false;
    QTest::newRow("script") << "javascript:alert(1)re" << false;
    QTest::newRow("no host") << "http:///path" << false;
    QTest::newRow("blank inside") << "http://host/a b" << false;
    QTest::newRow("line break inside") << "http://host/a\nfile:///x" << false;
    QTest::newRow("text around") << "see http://host/a" << false;
}

void TestSiteProfiles::webAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, web);
    QCOMPARE(IsWebAddress(address), web);
}

QTEST_GUILESS_MAIN(TestSiteProfiles)
#include "test_site_profiles.moc"
