#include "search/result_page_parser.h"

#include "base/text_utils.h"
#include "search/site_profiles.h"

namespace {

// Where needle begins in text at or after from; -1 when it does not. A needle that starts with "<" (a
// character without case), as block starts do, is looked for by that character: pages hold far fewer
// "<" than other characters, and the search for one is fast.
qsizetype findText(QStringView text, QStringView needle, qsizetype from, Qt::CaseSensitivity cs) {
    if (needle.isEmpty()) return -1;
    if (needle.front() != QLatin1Char('<')) return text.indexOf(needle, from, cs);
    while ((from = text.indexOf(QLatin1Char('<'), from)) >= 0) {
        if (text.mid(from).startsWith(needle, cs)) return from;
        ++from;
    }
    return -1;
}

// The literal text right before the item pattern's last group, when that text is a plain "<tag ...>"
// literal every match must hold: outside any group and with no alternative in the pattern (the shipped
// profile's "<span class=\"hovercard-upload-date\">"). A block without it cannot match, and is skipped
// without running the pattern; for any other pattern the answer is empty and every block is tried.
QString lastLiteral(const QString& pattern) {
    qsizetype depth = 0, lastGroup = -1;
    bool inClass = false;
    QList<qsizetype> depthAt(pattern.size() + 1, 0);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        depthAt[i] = inClass ? -1 : depth;
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\')) {
            depthAt[++i] = -1;
            continue;
        }
        if (inClass) {
            if (c == QLatin1Char(']')) inClass = false;
        } else if (c == QLatin1Char('[')) {
            inClass = true;
        } else if (c == QLatin1Char('|')) {
            return {};
        } else if (c == QLatin1Char('(')) {
            if (depth == 0) lastGroup = i;
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        }
    }
    if (lastGroup <= 0) return {};
    const qsizetype open = pattern.lastIndexOf(QLatin1Char('<'), lastGroup);
    if (open < 0 || depthAt[open] != 0) return {};
    const QString literal = pattern.mid(open, lastGroup - open);
    static const QString special = QStringLiteral("\\.^$|?*+()[]{}");
    for (const QChar c : literal)
        if (special.contains(c)) return {};
    return literal;
}

}  // namespace

const QRegularExpression& TResultPageParser::ItemPattern() {
    return SiteProfiles::BuiltIn()->ItemPattern;
}

const QRegularExpression& TResultPageParser::PagerPattern() {
    return SiteProfiles::BuiltIn()->NextPattern;
}

TResultPageParser::TResultPageParser(const QString& page, const QString& baseUrl)
    : TResultPageParser(page, baseUrl, SiteProfiles::Current()) {}

TResultPageParser::TResultPageParser(const QString& page, const QString& pageAddress,
                                     std::shared_ptr<const TSiteProfile> profile)
    : m_page(page), m_pageAddress(pageAddress), m_profile(std::move(profile)) {
    m_lastField = lastLiteral(m_profile->Item);
    m_blockStart = FindBlock(0);
}

qsizetype TResultPageParser::FindBlock(qsizetype from) const {
    const Qt::CaseSensitivity cs =
        m_profile->ItemPattern.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption)
            ? Qt::CaseInsensitive
            : Qt::CaseSensitive;
    return findText(m_page, m_profile->Block, from, cs);
}

bool TResultPageParser::Next(TParseData& record) {
    const QRegularExpression& re = m_profile->ItemPattern;
    const Qt::CaseSensitivity cs = re.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption)
                                       ? Qt::CaseInsensitive
                                       : Qt::CaseSensitive;
    while (!m_gaveUp && m_blockStart >= 0) {
        if (m_stop && m_stop->load(std::memory_order_relaxed)) return false;
        if (m_deadline.hasExpired()) {
            m_gaveUp = true;
            m_problem = QStringLiteral(
                            "the Item pattern used up the page's time budget (%1 ms) after %2 result "
                            "blocks")
                            .arg(m_budgetMs)
                            .arg(m_blocksRead);
            return false;
        }
        ++m_blocksRead;
        const qsizetype start = m_blockStart;
        m_blockStart = FindBlock(start + m_profile->Block.size());
        const qsizetype end = m_blockStart < 0 ? m_page.size() : m_blockStart;
        const QStringView block = QStringView(m_page).mid(start, end - start);
        // A block cut off before its last field cannot match: skip it without running the pattern.
        if (!m_lastField.isEmpty() && findText(block, m_lastField, 0, cs) < 0) continue;
        // Not anchored at the block's start: PCRE2's JIT does not run anchored-at-match-time searches, and
        // the pattern's first literal is found only there anyway.
        const QRegularExpressionMatch m = re.match(block);
        if (!m.isValid()) {
            // The engine gave up (match limit, out of stack): read nothing more from this page.
            m_gaveUp = true;
            m_problem = QStringLiteral(
                            "the Item pattern reached its match limit (%1 steps) in result block %2 "
                            "(at character %3 of the page)")
                            .arg(TSiteProfile::kMatchLimit)
                            .arg(m_blocksRead)
                            .arg(start);
            return false;
        }
        if (!m.hasMatch()) continue;  // a block cut off before its end
        record.PlayURL = m_profile->PageAddress(m.captured(QStringLiteral("url")), m_pageAddress, false);
        record.Title = CleanHtmlText(m.captured(QStringLiteral("title")));
        record.Description = CleanHtmlText(m.captured(QStringLiteral("description")));
        record.Views = m.captured(QStringLiteral("views"));
        record.Duration = m.captured(QStringLiteral("time"));
        record.AddedDate = m.captured(QStringLiteral("date"));
        return true;
    }
    return false;
}

QString TResultPageParser::NextPageAddress() {
    const QRegularExpressionMatch m = m_profile->NextPattern.match(m_page);
    if (!m.isValid() && !m_gaveUp) {
        m_gaveUp = true;
        m_problem = QStringLiteral("the Next pattern reached its match limit (%1 steps)")
                        .arg(TSiteProfile::kMatchLimit);
    }
    return m.hasMatch() ? m_profile->PageAddress(m.captured(1), m_pageAddress, false) : QString();
}
