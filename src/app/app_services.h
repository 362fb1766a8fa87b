#pragma once

// The logic objects of the windowed program. The application object makes them before the main window and
// hands them to the pages that show them; a page never makes the logic it shows, and pages reach each other
// only through signals that the application object connects.
class TSearchService;

struct TAppServices {
    TSearchService* Search = nullptr;  // the keyword search and its results (Search page, exit)
};
