#pragma once

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <memory>

#include "search/parse_data.h"
#include "search/site_profile.h"

// Cuts a result page into result records, one at a time, and finds the address of the next page, with
// the patterns of a site profile.
//
// An item pattern's lazy ".*" would let a block that lacks a field borrow the fields of the next block,
// and on a page of such blocks it backtracks for a very long time. So the pattern runs, unchanged, on
// one block at a time: from one occurrence of the profile's Block text to the next (or the end of the
// page). Well-formed pages give the same records as a search of the whole page; a broken block gives
// nothing and costs time in proportion to its own length. Should the engine still give up on a block (its
// match limit), the page is taken to hold no further match.
//
// Addresses found in the page (the item's url, the next page) are HTML-unescaped and resolved against the
// page's own address.
//
// A profile's pattern may backtrack without end (nested alternatives on a run of letters). Every pattern
// runs under a match limit (site_profile.h), so one block costs little however it is written; a page may
// also be given a time budget for all its blocks together and a stop flag another thread can raise. Both
// are looked at between blocks. Problem() then says which pattern met which limit.
class TResultPageParser {
public:
    // With the profile in use; baseUrl stands for the page's address.
    TResultPageParser(const QString& page, const QString& baseUrl);
    TResultPageParser(const QString& page, const QString& pageAddress,
                      std::shared_ptr<const TSiteProfile> profile);

    // Fills record with the page's next result. False when no block is left, or once the engine gave up.
    bool Next(TParseData& record);
    // True once a limit ended the reading (not for a stop); Problem() says which.
    bool GaveUp() const { return m_gaveUp; }
    // "the Item pattern reached its match limit (1000000 steps) in result block 3 (...)"; empty until then.
    const QString& Problem() const { return m_problem; }

    // The time all blocks of the page may take together, from now; checked between blocks.
    void SetTimeBudget(int ms) {
        m_budgetMs = ms;
        m_deadline = QDeadlineTimer(ms);
    }
    // Raised from another thread, it ends the reading at the next block (no problem is reported).
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

    // The address of the profile's Next pattern's group 1; empty when the page has none, or when the
    // pattern met its match limit (then GaveUp() and Problem() say so).
    QString NextPageAddress();

    // The built-in profile's item pattern (every quantifier lazy, caseless, the dot matching line breaks)
    // and next-page pattern (case-sensitive, greedy, the dot matching line breaks), compiled with JIT.
    static const QRegularExpression& ItemPattern();
    static const QRegularExpression& PagerPattern();

private:
    qsizetype FindBlock(qsizetype from) const;

    QString m_page;
    QString m_pageAddress;
    std::shared_ptr<const TSiteProfile> m_profile;
    QString m_lastField;     // the item pattern's last literal text, when it has a plain one
    qsizetype m_blockStart;  // where the next block starts; -1: no block is left
    int m_blocksRead = 0;
    bool m_gaveUp = false;
    QString m_problem;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    int m_budgetMs = 0;
    const std::atomic<bool>* m_stop = nullptr;
};
