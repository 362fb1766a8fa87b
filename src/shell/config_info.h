#pragma once

#include <QString>

#include "web/proxy_info.h"

// Addresses of the video site and of the maker, kept in config.ini section [Site]. An empty value turns
// the feature that needs it off.
struct TSiteInfo {
    QString BaseURL;     // scheme and host of the video site, no trailing "/"
    QString UpdateHost;  // serves /verinfo/info.txt
    QString HomePage;
    QString SupportMail;
    QString TutorialVideo;  // identifier of the tutorial video on the site
    QString Profile;        // the site profile's file name without ".ini"; empty: the shipped default
    QString ProfileError;   // why Profile could not be used when loaded (another one is in use); never stored
};

// The settings record held by the main window. Workers and tasks get copies of the parts they need.
struct TConfigInfo {
    QString AppDir;  // program folder with a trailing "/"; never stored
    QString SaveDir;
    bool AutoName = true;
    bool AutoPlay = true;
    bool PlayWhileDownloading = false;  // a running download starts playing once enough has arrived
    bool PlaySound = true;
    QString SoundFile;
    bool HintPanel = true;
    // Completion notices go to the desktop's notification service when one runs ([Desktop]
    // Notifications); off: the program's own sliding notice.
    bool DesktopNotices = false;
    bool CloseAsk = false;  // the close-question flag as read at load
    bool CloseApp = false;  // the close button exits (true) or hides to the tray (false)
    bool AutoConvert = false;
    int MediaType = 0;
    int MaxPage = 5;
    TProxyInfo Proxy;
    // The proxy password as config.ini holds it (sealed), and whether it could not be opened: it is then
    // written back untouched until the user types a new one, so a key restored later still opens it.
    QString StoredPassword;
    bool PasswordLost = false;
    int MaxTask = 5;
    int TimeOut = 30;
    bool Speed = false;
    bool CheckNew = true;
    bool Tips = true;
    int TipsIndex = 0;
    QString Language = QStringLiteral("English");
    QString LanguageFile;  // set by ChooseLanguage; never stored
    TSiteInfo Site;
};
