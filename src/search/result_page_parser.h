#pragma once

#include <QRegularExpression>
#include <QString>

#include "parse_data.h"

// Cuts a result page into result records, one at a time, and finds the address of the next page.
//
// The item pattern's lazy ".*" would let a block that lacks a field borrow the fields of the next block,
// and on a page of such blocks it backtracks for a very long time. So the pattern runs, unchanged, on
// one block at a time: from one `<div class="video-short-title">` to the next (or the end of the page).
// Well-formed pages give the same records as a search of the whole page; a broken block gives nothing
// and costs time in proportion to its own length. Should the engine still give up on a block (its match
// limit), the page is taken to hold no further match.
class TResultPageParser {
public:
    TResultPageParser(const QString& page, const QString& baseUrl);

    // Fills record with the page's next result. False when no block is left, or once the engine gave up.
    bool Next(TParseData& record);
    bool GaveUp() const { return m_gaveUp; }

    // The base address + the path of the first pager link whose text holds no digit from 1 to 9 and
    // that ends the pager block (the "Next" link); empty when the page has none.
    QString NextPageAddress() const;

    // Case-insensitive, every quantifier lazy, the dot matching line breaks; compiled once, with JIT.
    static const QRegularExpression& ItemPattern();
    // Case-sensitive, greedy, the dot matching line breaks.
    static const QRegularExpression& PagerPattern();

private:
    QString m_page;
    QString m_baseUrl;
    qsizetype m_blockStart;  // where the next block starts; -1: no block is left
    bool m_gaveUp = false;
};
