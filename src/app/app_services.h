#pragma once

// The logic objects of the windowed program. The application object makes them before the main window and
// hands them to the pages that show them; a page never makes the logic it shows, and pages reach each other
// only through signals that the application object connects.
class TConversionQueue;
class TDownloadList;
class TFileListModel;
class TSearchService;

struct TAppServices {
    // The files and play list: shown by the Files page, played by the player panel.
    TFileListModel* Files = nullptr;
    TDownloadList* Downloads = nullptr;       // the download tasks, shown by the Download page
    TConversionQueue* Conversions = nullptr;  // the conversion queue the Convert page shows
    TSearchService* Search = nullptr;         // the keyword search and its results (Search page, exit)
};
