#pragma once

#include <QString>

// One search result as the result page lists it.
struct TParseData {
    QString Title;        // title attribute, cleaned of markup and entities
    QString Description;  // description, cleaned the same way
    QString PlayURL;      // the site's base address + the watch-page path, unchanged
    QString Duration;     // as the page shows it ("4:35")
    QString Views;        // the view count up to its first blank ("1,234")
    QString AddedDate;    // as the page shows it ("2 days ago")
};
