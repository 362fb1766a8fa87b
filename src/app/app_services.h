#pragma once

// The logic objects of the windowed program. The application object makes them before the main window and
// hands them to the pages that show them; a page never makes the logic it shows, and pages reach each other
// only through signals that the application object connects.
class TDownloadList;

struct TAppServices {
    TDownloadList* Downloads = nullptr;  // the download tasks, shown by the Download page
};
