#include "result_page_parser.h"

#include "text_utils.h"

namespace {

const char kItemPattern[] =
    R"re(<div class="video-short-title">\s+<a id="video-short-title-[^"]+" href="([^"]+)" class="[^"]+"  title="([^"]+)"+.*<div id="video-description-[^"]+"  class="video-description">\s+(.*)\s+</div>\s+.*<span id="video-num-views-[^"]+" class="video-view-count">([^ ]+) [^<>]+</span>\s+.*<div><span class="hovercard-duration">([^<>]+)</span>[^<>]+<span class="hovercard-upload-date">([^<>]+)</span></div>)re";

const char kPagerPattern[] = R"re(<a href='([^']+)' class="pagerNotCurrent"[^>]+?>[^1-9]+</a>[^<]+?</div>)re";

const QLatin1String kBlockStart("<div class=\"video-short-title\">");
// The last literal of the item pattern.
const QLatin1String kLastField("<span class=\"hovercard-upload-date\">");

// Where needle (which starts with "<", a character without case) begins in text at or after from,
// compared without case; -1 when it does not. Pages hold far fewer "<" than other characters, and the
// search for one is fast.
qsizetype findTag(QStringView text, QLatin1String needle, qsizetype from) {
    while ((from = text.indexOf(QLatin1Char('<'), from)) >= 0) {
        if (text.mid(from).startsWith(needle, Qt::CaseInsensitive)) return from;
        ++from;
    }
    return -1;
}

QRegularExpression compiled(const char* pattern, QRegularExpression::PatternOptions options) {
    QRegularExpression re(QString::fromLatin1(pattern), options);
    re.optimize();  // compile now (and JIT-compile where PCRE2 supports it), not on the first page
    return re;
}

}  // namespace

const QRegularExpression& TResultPageParser::ItemPattern() {
    static const QRegularExpression re =
        compiled(kItemPattern, QRegularExpression::CaseInsensitiveOption |
                                   QRegularExpression::InvertedGreedinessOption |
                                   QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& TResultPageParser::PagerPattern() {
    static const QRegularExpression re =
        compiled(kPagerPattern, QRegularExpression::DotMatchesEverythingOption);
    return re;
}

TResultPageParser::TResultPageParser(const QString& page, const QString& baseUrl)
    : m_page(page), m_baseUrl(baseUrl), m_blockStart(findTag(m_page, kBlockStart, 0)) {}

bool TResultPageParser::Next(TParseData& record) {
    while (!m_gaveUp && m_blockStart >= 0) {
        const qsizetype start = m_blockStart;
        m_blockStart = findTag(m_page, kBlockStart, start + kBlockStart.size());
        const qsizetype end = m_blockStart < 0 ? m_page.size() : m_blockStart;
        const QStringView block = QStringView(m_page).mid(start, end - start);
        // A block cut off before its last field cannot match: skip it without running the pattern.
        if (findTag(block, kLastField, 0) < 0) continue;
        // Not anchored at the block's start: PCRE2's JIT does not run anchored-at-match-time searches, and
        // the pattern's first literal is found only there anyway.
        const QRegularExpressionMatch m = ItemPattern().match(block);
        if (!m.isValid()) {
            // The engine gave up (match limit, out of stack): read nothing more from this page.
            m_gaveUp = true;
            return false;
        }
        if (!m.hasMatch()) continue;  // a block cut off before its end
        QString groups[7];
        for (int i = 1; i <= m.lastCapturedIndex() && i < 7; ++i) groups[i] = m.captured(i);
        record.PlayURL = m_baseUrl + groups[1];
        record.Title = CleanHtmlText(groups[2]);
        record.Description = CleanHtmlText(groups[3]);
        record.Views = groups[4];
        record.Duration = groups[5];
        record.AddedDate = groups[6];
        return true;
    }
    return false;
}

QString TResultPageParser::NextPageAddress() const {
    const QRegularExpressionMatch m = PagerPattern().match(m_page);
    return m.hasMatch() ? m_baseUrl + m.captured(1) : QString();
}
