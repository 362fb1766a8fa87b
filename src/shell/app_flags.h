#pragma once

// Process-wide flags of the application shell. All are read and written on the main thread only.
struct TAppFlags {
    // True while the Settings page holds edits that are neither applied nor reset.
    static bool SettingsChanged;
    // True once the close question has been asked; kept in config.ini as Settings/CloseAsk.
    static bool CloseQuestion;
    // Set the first time the main window is shown; never cleared.
    static bool FirstShown;
};
