#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>

#include "app/app_services.h"
#include "shell/config_info.h"

struct TDamagedFile;

class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class TAboutBox;
class TConvertPage;
class TDownloadPage;
class TFilesPage;
class TPlayPanel;
class TFrmAsk;
class TSearchPage;
class TSettingsPage;
class TUpdateIcon;

// The main window shows the program's pages: the top panel with its links, the page list, the five pages,
// the player panel, the status bar and the tray icon. It asks the close question; what the program does
// on start and on close is the application's (TApplication), which also connects the pages to each other.
class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    enum TPage { pgSearch = 0, pgDownload = 1, pgConvert = 2, pgFiles = 3, pgSettings = 4 };

    // config and services belong to the application and outlive the window; the pages read and edit them.
    TFrmMain(TConfigInfo& config, TAppServices& services, QWidget* parent = nullptr);
    ~TFrmMain() override;

    bool ExitRequested = false;  // an "Exit" command asked for the close

    // Shows page 0..4 (the page list's items).
    void ShowPage(int page);
    int CurrentPage() const;
    QStackedWidget* Pages() const { return m_pages; }
    TSettingsPage* SettingsPage() const { return m_settings; }
    TFilesPage* FilesPage() const { return m_files; }
    // The player's controls in the bottom panel; they play the Files page's rows.
    TPlayPanel* PlayPanel() const { return m_playPanel; }
    TConvertPage* ConvertPage() const { return m_convert; }
    TSearchPage* SearchPage() const { return m_search; }
    TDownloadPage* DownloadPage() const { return m_download; }
    // The status bar's two panels: the state of the search ("Completed") and what it is doing.
    QLabel* StateLabel() const { return m_stateLabel; }
    QLabel* ProgressLabel() const { return m_progressLabel; }
    QSystemTrayIcon* TrayIcon() const { return m_trayIcon; }
    TUpdateIcon* UpdateIcon() const { return m_updateIcon; }
    TFrmAsk* FrmAsk() const { return m_ask; }

    // Brings the window back from the tray or from being minimised and makes it active.
    void ShowFromTray();
    // Hides the window to the tray with the "still running" balloon; minimises it where the desktop
    // has no tray, so the window can always come back.
    void HideToTray();
    // The tray menu's "E&xit": the user wants the program to end, not to go to the tray.
    void Exit1Click();
    // A newer build is known: show the animated update icon (it stays until the program ends).
    void ShowUpdateIcon(int build);
    // A list of the program's own found damaged at start: said once, in a note that waits for no answer.
    void ShowDamagedFile(const QString& path, const TDamagedFile& damage);
    // The downloads running or waiting for a slot, asked by the exit question (0 while no list is there).
    std::function<int()> DownloadRowCount;
    // The number of conversions waiting or running, asked by the exit question.
    std::function<int()> ConversionCount;
    // Runs when the close was allowed, before the settings are saved (the player stops here).
    std::function<void()> BeforeClose;
    // The session ends (SIGTERM/SIGINT): close without asking, through the usual saving steps.
    void CloseWithoutAsking();
    // The session's end was asked for (the window is closing or will close from the event loop).
    bool Closing() const { return m_closeWithoutAsking; }

signals:
    // The update icon was clicked.
    void UpdateIconClicked();
    // The close was allowed (after BeforeClose): what is to be kept is saved now, before the event loop
    // ends.
    void CloseAccepted();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildUi(TAppServices& services);
    QWidget* buildTopPanel();
    void buildTray();
    // Offers the tutorial video until the close question has been answered once.
    void firstRunPrompt();
    void firstShow();
    // Asks what a close means (the close question once, then the running downloads); true when the
    // window may close now.
    bool mayClose();
    void firstRunTimerFired();
    void taskRestoreTimerFired();
    void openHomePage();
    void mailSupport();
    void openManual();
    void showAbout();

    TConfigInfo& m_config;
    TAppServices& m_services;
    QWidget* m_topPanel = nullptr;
    QListWidget* m_pageList = nullptr;
    QStackedWidget* m_pages = nullptr;
    QFrame* m_playerFrame = nullptr;
    QLabel* m_stateLabel = nullptr;
    QLabel* m_progressLabel = nullptr;
    // Both fire once, 500 ms after the first show: one asks the first-run question, the other brings the
    // saved tasks back.
    QTimer* m_firstRunTimer = nullptr;
    QTimer* m_taskRestoreTimer = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    TUpdateIcon* m_updateIcon = nullptr;
    TSettingsPage* m_settings = nullptr;
    TFilesPage* m_files = nullptr;
    TPlayPanel* m_playPanel = nullptr;
    TConvertPage* m_convert = nullptr;
    TSearchPage* m_search = nullptr;
    TDownloadPage* m_download = nullptr;
    TAboutBox* m_about = nullptr;
    TFrmAsk* m_ask = nullptr;
    bool m_closeWithoutAsking = false;
};
