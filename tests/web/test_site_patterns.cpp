// The local site's pages against the exact patterns the search and the address lookup apply to them.

#include <QtTest>

#include "base/text_utils.h"
#include "test_site.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {

// The patterns as the search worker and the resolver use them, character for character.
const char kItemPattern[] =
    "<div class=\"video-short-title\">\\s+<a id=\"video-short-title-[^\"]+\" href=\"([^\"]+)\" "
    "class=\"[^\"]+\"  "
    "title=\"([^\"]+)\"+.*<div id=\"video-description-[^\"]+\"  "
    "class=\"video-description\">\\s+(.*)\\s+</div>\\s+.*"
    "<span id=\"video-num-views-[^\"]+\" class=\"video-view-count\">([^ ]+) [^<>]+</span>\\s+.*<div><span "
    "class=\"hovercard-duration\">([^<>]+)</span>[^<>]+<span "
    "class=\"hovercard-upload-date\">([^<>]+)</span></div>";
// Only a pager link whose text holds no digit 1 to 9 can match, so numbered page links are passed
// over; the test below expects that link to lead to the following page, and its address is taken
// from the single quotes.
const char kPagerPattern[] = "<a href='([^']+)' class=\"pagerNotCurrent\"[^>]+?>[^1-9]+</a>[^<]+?</div>";
// resolve() compiles this with InvertedGreedinessOption, so the leading [^"]+ takes as few
// characters as it can and the capture starts at the first "http" after at least one character of
// the value; the capture still runs to the closing quote.
const char kResolverPattern[] = "\"fmt_url_map\": \"[^\"]+(http[^\"]+)\"";

// Holds the six capture groups of kItemPattern, in group order.
struct TRecord {
    QString PlayPath, Title, Description, Views, Duration, AddedDate;
};

// Each global match yields one record, and only Title and Description go through CleanHtmlText.
// With inverted greediness every .* is lazy, so a match stops at the nearest following fields
// instead of running on to the last item of the page. DotMatchesEverythingOption lets .* cross
// line breaks. The expression is static, so it is compiled only once.
QList<TRecord> items(const QString& page) {
    static const QRegularExpression re(QString::fromUtf8(kItemPattern),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::InvertedGreedinessOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    QList<TRecord> list;
    for (auto it = re.globalMatch(page); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        list.append({m.captured(1), CleanHtmlText(m.captured(2)), CleanHtmlText(m.captured(3)), m.captured(4),
                     m.captured(5), m.captured(6)});
    }
    return list;
}

// Only the first match is used. An empty string means there is no next page, and the loop in
// resultPagesAndPager stops on it.
QString nextPage(const QString& page) {
    static const QRegularExpression re(QString::fromUtf8(kPagerPattern),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re.match(page).captured(1);
}

QString resolve(const QString& page) {
    static const QRegularExpression re(QString::fromUtf8(kResolverPattern),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::InvertedGreedinessOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(page);
    // Without a match the result is empty; otherwise the captured address is decoded with
    // DecodeUrl before it is compared.
    return m.hasMatch() ? DecodeUrl(m.captured(1)) : QString();
}

// The first result page's address as the search builds it: every keyword byte escaped.
QString searchPath(const QString& keywords) {
    QString q;
    // Each UTF-8 byte except a space becomes %xx in lower-case hex, and a space becomes '+'. The
    // uchar cast keeps bytes above 0x7F positive, so 0xE6 gives "%e6". For example, "sample dup:1"
    // gives "%73%61%6d%70%6c%65+%64%75%70%3a%31".
    for (char c : keywords.toUtf8())
        q += c == ' ' ? QString("+") : QString("%%1").arg(uchar(c), 2, 16, QChar('0'));
    return "/results?search_query=" + q + "&search_type=&aq=f";
}

// Each fetch uses a fresh client. The tests take an empty string as the answer to a page that
// failed, such as a 404.
QString fetch(const QString& url) {
    THttpCli cli;
    return GetPageText(cli, url);
}

QStringList probeCodecs(const QString& file) {
    QProcess p;
    // ffprobe prints one codec name per stream, one per line. If it cannot start, the output is
    // empty and the comparisons in sampleMedia fail.
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
    // Waits at most 10 s.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class TestSitePatterns : public QObject {
    Q_OBJECT
private slots:
    // One site with the generated catalog serves every slot that does not start its own.
    void initTestCase() { QVERIFY2(m_site.Start(), qPrintable(m_site.Error())); }
    void sampleMedia();
    void resultPagesAndPager();
    void pageLimitsAndDuplicates();
    void pageDirectives();
    void watchPagesResolve();
    void watchPageFaults();

private:
    TTestSite m_site;
};

void TestSitePatterns::sampleMedia() {
    QStringList flv = probeCodecs(TestMediaDir() + "/sample.flv"),
                mp4 = probeCodecs(TestMediaDir() + "/sample.mp4");
    // Sorting makes the check independent of the order of the streams in the file.
    flv.sort();
    mp4.sort();
    QCOMPARE(flv, QStringList({"flv1", "mp3"}));
    QCOMPARE(mp4, QStringList({"aac", "h264"}));
}

void TestSitePatterns::resultPagesAndPager() {
    QString page = fetch(m_site.Url(searchPath("sample")));
    QList<TRecord> all = items(page);
    // The default site has 24 videos at 10 per page, so the first page holds 10.
    QCOMPARE(all.size(), 10);
    const TRecord& first = all.first();
    QCOMPARE(first.PlayPath, QString("/watch?v=zbv00000001"));
    QCOMPARE(first.Title, QString("Tom & Jerry_ the \"lost\" episode #1"));
    QCOMPARE(first.Description, QString("A classic chase. With extra blanks and a \"quote\"."));
    QCOMPARE(first.Views, QString("1,000"));
    QCOMPARE(first.Duration, QString("1:00"));
    QCOMPARE(first.AddedDate, QString("1 days ago"));
    QCOMPARE(all[2].Title, QString::fromUtf8("日本の風景 (Kyoto in spring) #3"));
    // The expected titles show the angle brackets still as entities after CleanHtmlText, while the
    // first title's '&' arrives bare.
    QCOMPARE(all[3].Title, QString("Rock 'n' roll - live at the &lt;Hall&gt; #4"));

    QStringList pages;
    // Each next link is taken from the page just fetched, so the loop follows the pager until the
    // last page has none.
    for (QString next = nextPage(page); !next.isEmpty(); next = nextPage(page)) {
        pages << next;
        page = fetch(m_site.Url(next));
        all += items(page);
    }
    QCOMPARE(pages, QStringList({"/results?search_query=sample&search_type=&aq=f&page=2",
                                 "/results?search_query=sample&search_type=&aq=f&page=3"}));
    // 10 + 10 + 4 = 24, reached over the two followed pages.
    QCOMPARE(all.size(), 24);
    // Generated ids are zbv plus the index from 1, padded to 8 digits, so the order across pages
    // must match the catalog order: item 0 is zbv00000001.
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all[i].PlayPath, QString("/watch?v=zbv%1").arg(i + 1, 8, 10, QChar('0')));
}

void TestSitePatterns::pageLimitsAndDuplicates() {
    TTestSite small;
    // At 4 per page the 24 matches would need 6 pages, but --pages 2 caps the result at two.
    QVERIFY2(small.Start({"--per-page", "4", "--pages", "2"}), qPrintable(small.Error()));
    const QString page1 = fetch(small.Url(searchPath("sample dup:1")));
    const QList<TRecord> one = items(page1);
    QCOMPARE(one.size(), 4);
    const QString page2 = fetch(small.Url(nextPage(page1)));
    const QList<TRecord> two = items(page2);
    QCOMPARE(two.size(), 4);
    // With dup:1, the last item of page 1 reappears first on page 2.
    QCOMPARE(two.first().PlayPath, one.last().PlayPath);  // the same video on two pages
    QCOMPARE(nextPage(page2), QString());                 // no page after the last allowed one
}

void TestSitePatterns::pageDirectives() {
    // The zero:1 page is cut at a zero byte, which leaves one complete item.
    QCOMPARE(items(fetch(m_site.Url(searchPath("sample zero:1")))).size(),
             1);  // the text ends at the zero byte
    QCOMPARE(fetch(m_site.Url(searchPath("sample status:404"))), QString());
    const QString none = fetch(m_site.Url(searchPath("nothing matches this")));
    // A search without matches still answers with a page, only with no items and no pager.
    QVERIFY(!none.isEmpty());
    QCOMPARE(items(none).size(), 0);
    QCOMPARE(nextPage(none), QString());
    // Only the 12 odd-indexed generated videos carry the keyword mp4, and the first page shows 10
    // of them.
    QCOMPARE(items(fetch(m_site.Url(searchPath("mp4")))).size(), 10);
    QCOMPARE(items(fetch(m_site.Url(searchPath("sample perpage:3")))).size(), 3);
}

void TestSitePatterns::watchPagesResolve() {
    const struct {
        const char* id;
        const char* sample;
        const char* name;
    } cases[] = {{"zbv00000001", "sample.flv", "video.flv"}, {"zbv00000002", "sample.mp4", "video.mp4"}};
    for (const auto& c : cases) {
        const QString address = resolve(fetch(m_site.Url(QString("/watch?v=%1").arg(c.id))));
        QCOMPARE(address, m_site.Url(QString("/get_video?video_id=%1").arg(c.id)));
        THttpCli cli;
        cli.SetURL(address);
        QCOMPARE(cli.Get(), 0);
        QCOMPARE(cli.StatusCode(), 200);
        QFile sample(TestMediaDir() + "/" + c.sample);
        QVERIFY(sample.open(QIODevice::ReadOnly));
        // Compared byte for byte, so the site must serve the sample file itself, not synthetic
        // bytes.
        QCOMPARE(cli.Body(), sample.readAll());
        // The name in the header comes from the catalog's FileName.
        QVERIFY(cli.RcvdHeader().contains(
            QString("Content-Disposition: attachment; filename=\"%1\"").arg(c.name)));
    }
}

void TestSitePatterns::watchPageFaults() {
    TTestSite site;
    QJsonArray videos;
    // The id doubles as the title, and the 1000 synthetic bytes need no media file.
    auto entry = [](const char* id, const QJsonObject& watch) {
        return QJsonObject{{"id", id}, {"title", id}, {"synthetic", 1000}, {"watch", watch}};
    };
    videos << entry("upperkey001", {{"upper", true}}) << entry("twokeys0001", {{"second_key", true}})
           << entry("zerobyte001", {{"zero", true}}) << entry("gonepage001", {{"status", 404}});
    QVERIFY2(site.Start({"--catalog", site.WriteCatalog({{"videos", videos}})}), qPrintable(site.Error()));
    // The page with the upper flag must still resolve to the same address; kResolverPattern is
    // matched case-insensitively.
    QCOMPARE(resolve(fetch(site.Url("/watch?v=upperkey001"))), site.Url("/get_video?video_id=upperkey001"));
    QCOMPARE(resolve(fetch(site.Url("/watch?v=twokeys0001"))), site.Url("/get_video?video_id=twokeys0001"));
    const QString cut = fetch(site.Url("/watch?v=zerobyte001"));
    QVERIFY(!cut.isEmpty());
    // The page text is cut at the zero byte before the address, so resolve finds nothing although
    // the page is not empty.
    QCOMPARE(resolve(cut), QString());
    QCOMPARE(fetch(site.Url("/watch?v=gonepage001")), QString());
    // Only the watch page is cut; the download itself still gives bytes.
    QVERIFY(GetPageBytes(site.Url("/get_video?video_id=zerobyte001")).size() > 0);
}

QTEST_GUILESS_MAIN(TestSitePatterns)
#include "test_site_patterns.moc"
