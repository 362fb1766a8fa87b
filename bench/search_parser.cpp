// Result-page parsing: the search's block-by-block reading against one search of the whole page with the
// same compiled pattern (the naive way), on pages of a few megabytes. Prints time, records and ratio.
//
//   cmake --build build --target bench_search_parser && build/bin/bench_search_parser [RUNS]
//
// The naive search either borrows fields across blocks (wrong records) or, on cut-off blocks, runs into
// PCRE2's match limit and stops reading the page; its time is shown with what it found.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <cstdio>

#include "base/text_utils.h"
#include "result_pages.h"
#include "search/result_page_parser.h"

namespace {

struct TOutcome {
    double ms = 0;
    int records = 0;
    int wrong = 0;        // records whose duration is not their own video's
    bool gaveUp = false;  // the engine stopped on an error
};

int videoNumber(const QString& playUrl) {
    return playUrl.mid(playUrl.lastIndexOf("id") + 2).toInt();
}

template <class F>
TOutcome best(int runs, F&& once) {
    TOutcome out;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        TOutcome o = once();
        o.ms = t.nsecsElapsed() / 1e6;
        if (r == 0 || o.ms < out.ms) out = o;
    }
    return out;
}

TOutcome blockByBlock(const QString& page) {
    TOutcome o;
    TResultPageParser parser(page, QStringLiteral("http://x"));
    TParseData d;
    while (parser.Next(d)) {
        ++o.records;
        if (d.Duration != PageVideo(videoNumber(d.PlayURL)).Duration) ++o.wrong;
    }
    o.gaveUp = parser.GaveUp();
    return o;
}

TOutcome wholePage(const QString& page) {
    TOutcome o;
    const QRegularExpression& re = TResultPageParser::ItemPattern();
    qsizetype offset = 0;
    for (;;) {
        // As a global match does: the subject's UTF-16 is checked on the first search only.
        const QRegularExpressionMatch m =
            re.match(page, offset, QRegularExpression::NormalMatch,
                     offset ? QRegularExpression::DontCheckSubjectStringMatchOption
                            : QRegularExpression::NoMatchOption);
        if (!m.isValid()) {
            o.gaveUp = true;
            break;
        }
        if (!m.hasMatch()) break;
        // The same record as the search fills.
        TParseData d;
        d.PlayURL = QStringLiteral("http://x") + m.captured(1);
        d.Title = CleanHtmlText(m.captured(2));
        d.Description = CleanHtmlText(m.captured(3));
        d.Views = m.captured(4);
        d.Duration = m.captured(5);
        d.AddedDate = m.captured(6);
        ++o.records;
        if (d.Duration != PageVideo(videoNumber(d.PlayURL)).Duration) ++o.wrong;
        offset = m.capturedEnd(0);
    }
    return o;
}

// count blocks of about blockBytes; every completeEvery-th block is complete (0: none), the others lack
// what cut says (by default their last line, the duration and date).
QString page(int count, int blockBytes, int completeEvery, TCut cut = TCut::Duration) {
    QString p = PageHead();
    const QString padding(qMax(0, blockBytes - 600), QLatin1Char('x'));
    for (int i = 0; i < count; ++i) {
        const bool complete = completeEvery > 0 && i % completeEvery == 0;
        p += ResultBlock(PageVideo(i), complete ? TCut::None : cut, padding);
    }
    return p + PageTail();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    struct {
        const char* name;
        QString text;
        int expected;  // complete blocks
    } const pages[] = {
        {"800 cut-off blocks, 3.2 MB", page(800, 4000, 0), 0},
        {"800 blocks, every 10th complete, 3.2 MB", page(800, 4000, 10), 80},
        {"20 cut-off blocks, 47 KB", page(20, 2350, 0), 0},
        {"800 blocks without views, 3.2 MB", page(800, 4000, 0, TCut::Views), 0},
        {"3000 complete blocks, 2.0 MB", page(3000, 600, 1), 3000},
    };
    (void)TResultPageParser::ItemPattern().match(QStringLiteral("warm up"));
    std::printf("best of %d runs; ratio = whole-page time / block-by-block time\n\n", runs);
    std::printf("%-42s %12s %16s %12s %22s %8s\n", "page", "blocks (ms)", "found/wrong", "whole (ms)",
                "found/wrong/gave up", "ratio");
    for (const auto& p : pages) {
        const TOutcome a = best(runs, [&] { return blockByBlock(p.text); });
        const TOutcome b = best(runs, [&] { return wholePage(p.text); });
        std::printf("%-42s %12.2f %9d/%-6d %12.2f %11d/%d/%-8s %8.2f\n", p.name, a.ms, a.records, a.wrong,
                    b.ms, b.records, b.wrong, b.gaveUp ? "yes" : "no", b.ms / a.ms);
        if (a.records != p.expected || a.wrong != 0 || a.gaveUp) {
            std::fprintf(stderr, "block-by-block reading went wrong on \"%s\"\n", p.name);
            return 1;
        }
    }
    return 0;
}
