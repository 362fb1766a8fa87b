// Result pages cut into records: well-formed, broken and hostile pages; the pager; the keyword encoding.

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <thread>

#include "base/text_utils.h"
#include "result_pages.h"
#include "search/result_page_parser.h"
#include "search/search_keywords.h"

namespace {

const QString kBase = QStringLiteral("http://site.test");

QList<TParseData> parseAll(const QString& page, bool* gaveUp = nullptr) {
    TResultPageParser parser(page, kBase);
    QList<TParseData> list;
    TParseData d;
    while (parser.Next(d)) list.append(d);
    if (gaveUp) *gaveUp = parser.GaveUp();
    return list;
}

void compareRecord(const TParseData& d, const TPageVideo& v) {
    QCOMPARE(d.PlayURL, kBase + "/watch?v=" + v.Id);
    QCOMPARE(d.Title, CleanHtmlText(v.Title));
    QCOMPARE(d.Description, CleanHtmlText(v.Description));
    QCOMPARE(d.Views, v.Views);
    QCOMPARE(d.Duration, v.Duration);
    QCOMPARE(d.AddedDate, v.Added);
}

QString pagerLink(int page, const QString& text) {
    return QStringLiteral(
               "<a href='/results?search_query=x&page=%1' class=\"pagerNotCurrent\" "
               "rel=\"nofollow\">%2</a>\n")
        .arg(page)
        .arg(text);
}

}  // namespace

class TestResultPageParser : public QObject {
    Q_OBJECT
private slots:
    // A well-formed page gives exactly what one search of the whole page gives.
    void wellFormedPageMatchesWholePageSearch() {
        QString page = PageHead();
        QList<TPageVideo> videos;
        for (int i = 0; i < 12; ++i) {
            TPageVideo v = PageVideo(i);
            if (i == 3) v.Title = QStringLiteral("Tom &amp; &quot;Jerry&quot; &#39;1&#39;");
            if (i == 5) v.Description = QStringLiteral("line one\n\t<i>line</i>  two");
            videos.append(v);
            page += ResultBlock(v);
        }
        page += PageTail();

        const QList<TParseData> records = parseAll(page);
        QCOMPARE(records.size(), videos.size());
        int i = 0;
        for (auto it = TResultPageParser::ItemPattern().globalMatch(page); it.hasNext(); ++i) {
            const QRegularExpressionMatch m = it.next();
            QCOMPARE(records[i].PlayURL, kBase + m.captured(1));
            QCOMPARE(records[i].Title, CleanHtmlText(m.captured(2)));
            QCOMPARE(records[i].Description, CleanHtmlText(m.captured(3)));
            QCOMPARE(records[i].Views, m.captured(4));
            QCOMPARE(records[i].Duration, m.captured(5));
            QCOMPARE(records[i].AddedDate, m.captured(6));
            compareRecord(records[i], videos[i]);
        }
        QCOMPARE(i, videos.size());
        QCOMPARE(records[3].Title, QStringLiteral("Tom & \"Jerry\" '1'"));
        QCOMPARE(records[5].Description, QStringLiteral("line one line two"));
    }

    // Complete blocks among cut-off ones come out with their own fields; a cut-off block never borrows
    // the fields of the block after it.
    void completeBlocksAmongBrokenOnes() {
        const TCut cuts[] = {TCut::None, TCut::Duration,    TCut::None,     TCut::Views,
                             TCut::None, TCut::Description, TCut::Duration, TCut::None};
        QString page = PageHead();
        QList<TPageVideo> expected;
        for (int i = 0; i < int(std::size(cuts)); ++i) {
            page += ResultBlock(PageVideo(i), cuts[i]);
            if (cuts[i] == TCut::None) expected.append(PageVideo(i));
        }
        page += PageTail();
        bool gaveUp = true;
        const QList<TParseData> records = parseAll(page, &gaveUp);
        QVERIFY(!gaveUp);
        QCOMPARE(records.size(), expected.size());
        for (int i = 0; i < records.size(); ++i) compareRecord(records[i], expected[i]);
    }

    // Guard against a hang, not a timing: about 3 MB of cut-off blocks with a complete block at the end
    // must be read well within 10 s (bench/search_parser measures it; a fraction of a second here).
    void megabytesOfTruncatedBlocksEndQuickly() {
        QString page = TruncatedPage(800, 4000);
        page.insert(page.lastIndexOf(QStringLiteral("</div>\n<div id=\"footer\">")),
                    ResultBlock(PageVideo(9999)));
        QVERIFY(page.size() > 3'000'000);
        QElapsedTimer timer;
        timer.start();
        bool gaveUp = true;
        const QList<TParseData> records = parseAll(page, &gaveUp);
        QVERIFY2(timer.elapsed() < 10'000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!gaveUp);
        QCOMPARE(records.size(), 1);
        compareRecord(records[0], PageVideo(9999));
    }

    // A block the engine gives up on (its match limit) ends the page: no crash, no hang, nothing after it.
    void engineGivingUpEndsThePage() {
        QString page = PageHead() + ResultBlock(PageVideo(0));
        // Holds every literal of the pattern, the last one before the views, and many false starts.
        page +=
            ResultBlock(PageVideo(1), TCut::Duration)
                .replace(
                    "</div>\n<div id=\"video-description",
                    "</div>\n<span class=\"hovercard-upload-date\">x</span>\n<div id=\"video-description");
        for (int i = 0; i < 60; ++i)
            page += QStringLiteral(
                "<div id=\"video-description-a\"  class=\"video-description\">\n x \n</div>\n"
                "<span id=\"video-num-views-a\" class=\"video-view-count\">12 views</span>\n");
        page += ResultBlock(PageVideo(2)) + PageTail();
        bool gaveUp = false;
        const QList<TParseData> records = parseAll(page, &gaveUp);
        QVERIFY(gaveUp);
        QCOMPARE(records.size(), 1);
        compareRecord(records[0], PageVideo(0));
    }

    // A pattern that backtracks without end: a block that needs more than the engine's match limit ends
    // the page at once, many blocks that each stay under it end at the page's time budget, and a stop
    // from another thread ends the reading between two blocks. The reason names the pattern and the limit.
    void backtrackingPatternsMeetTheirLimits() {
        const auto profile = BacktrackingProfile();
        QElapsedTimer timer;
        {
            TResultPageParser parser(LetterBlocks(2000, 32), kBase, profile);
            TParseData d;
            timer.start();
            QVERIFY(!parser.Next(d));
            QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(parser.GaveUp());
            QVERIFY2(parser.Problem().contains("Item pattern") && parser.Problem().contains("match limit") &&
                         parser.Problem().contains("block 1 "),
                     qPrintable(parser.Problem()));
        }
        {
            // About 3 ms a block: 2000 of them would take seconds.
            TResultPageParser parser(LetterBlocks(2000, 24), kBase, profile);
            parser.SetTimeBudget(300);
            TParseData d;
            timer.start();
            QVERIFY(!parser.Next(d));
            QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(parser.GaveUp());
            QVERIFY2(parser.Problem().contains("Item pattern") && parser.Problem().contains("time"),
                     qPrintable(parser.Problem()));
        }
        {
            std::atomic<bool> stop{false};
            TResultPageParser parser(LetterBlocks(4000, 24), kBase, profile);
            parser.SetStopFlag(&stop);
            std::thread stopper([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stop = true;
            });
            TParseData d;
            timer.start();
            const bool found = parser.Next(d);
            const qint64 elapsed = timer.elapsed();
            stopper.join();
            QVERIFY(!found);
            QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
            QVERIFY(!parser.GaveUp());  // stopped, not failed
        }
    }

    void nextPage_data() {
        QTest::addColumn<QString>("pager");
        QTest::addColumn<QString>("next");
        const QString open = QStringLiteral("<div class=\"yt-uix-pager\">\n");
        QTest::newRow("first page") << open + "<span class=\"pagerCurrent\">1</span>\n" + pagerLink(2, "2") +
                                           pagerLink(3, "3") + pagerLink(2, "Next &raquo;") + "</div>\n"
                                    << kBase + "/results?search_query=x&page=2";
        QTest::newRow("middle page") << open + pagerLink(1, "&laquo; Previous") + pagerLink(1, "1") +
                                            "<span class=\"pagerCurrent\">2</span>\n" + pagerLink(3, "3") +
                                            pagerLink(3, "Next &raquo;") + "</div>\n"
                                     << kBase + "/results?search_query=x&page=3";
        QTest::newRow("last page") << open + pagerLink(1, "&laquo; Previous") + pagerLink(1, "1") +
                                          "<span class=\"pagerCurrent\">2</span>\n</div>\n"
                                   << QString();
        QTest::newRow("no pager") << QString() << QString();
        QTest::newRow("other case")
            << QString(open + pagerLink(2, "Next")).replace("pagerNotCurrent", "PAGERNOTCURRENT") + "</div>\n"
            << QString();
    }
    void nextPage() {
        QFETCH(QString, pager);
        QFETCH(QString, next);
        TResultPageParser parser(PageHead() + ResultBlock(PageVideo(1)) + pager + PageTail(), kBase);
        QCOMPARE(parser.NextPageAddress(), next);
    }

    void keywords_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("letters and blank") << "a b"
                                           << "%61+%62";
        QTest::newRow("digits escaped too") << "Z9"
                                            << "%5a%39";
        QTest::newRow("ends trimmed") << "\t x \r\n"
                                      << "%78";
        QTest::newRow("inner blanks kept") << "a  b"
                                           << "%61++%62";
        QTest::newRow("utf-8 bytes") << QString::fromUtf8("ü&") << "%c3%bc%26";
        QTest::newRow("only blanks") << " \t "
                                     << "";
    }
    void keywords() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(EncodeKeywords(text), encoded);
    }

    void firstPageAddress() {
        QCOMPARE(FirstPageAddress(kBase, EncodeKeywords("a b")),
                 kBase + "/results?search_query=%61+%62&search_type=&aq=f");
    }
};

QTEST_GUILESS_MAIN(TestResultPageParser)
#include "test_result_page_parser.moc"
