#pragma once

// The logic objects of the windowed program. The application object makes them before the main window and
// hands them to the pages that show them; a page never makes the logic it shows, and pages reach each other
// only through signals that the application object connects.
class TConversionQueue;

struct TAppServices {
    TConversionQueue* Conversions = nullptr;  // the conversion queue the Convert page shows
};
