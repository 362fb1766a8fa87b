#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>

#include "shell/notice_kind.h"

#include "config_info.h"

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class TAboutBox;
class TCheckUpdate;
class TCompletionActions;
class TConvertPage;
class TDownloadPage;
class TFilesPage;
class TPlayPanel;
class TFrmAsk;
class TFrmDrag;
class TSearchPage;
class TSettingsPage;
class TUpdateIcon;

// The main window: top panel, link bar, the five pages, the player panel and the status bar. It owns the
// settings record and runs the start-up and shutdown steps of the program.
class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    enum TPage { pgSearch = 0, pgDownload = 1, pgConvert = 2, pgFiles = 3, pgSettings = 4 };

    // commandLineAddress: opens the New Download dialog for it before the window is first shown. The
    // program's start (TProgramStart) passes none: it opens the dialog itself once the hand-overs and
    // termination signals are connected.
    explicit TFrmMain(const QString& commandLineAddress = {}, QWidget* parent = nullptr);
    ~TFrmMain() override;

    TConfigInfo Config;
    QStringList SeenAddresses;   // play addresses the Search page has listed
    QStringList JobStatusTexts;  // handed to every download job
    bool ExitRequested = false;  // an "Exit" command asked for the close

    // Shows page 0..4 (the link bar's items).
    void ShowPage(int page);
    int CurrentPage() const;
    TSettingsPage* SettingsPage() const { return m_settings; }
    TFilesPage* FilesPage() const { return m_files; }
    // The player's controls in the bottom panel; they play the Files page's rows.
    TPlayPanel* PlayPanel() const { return m_playPanel; }
    TConvertPage* ConvertPage() const { return m_convert; }
    TSearchPage* SearchPage() const { return m_search; }
    TDownloadPage* DownloadPage() const { return m_download; }
    // The drop window (it also hosts the completion notice); null after FormDestroy.
    TFrmDrag* FrmDrag() const { return m_drag; }
    // What runs when a download completes (the Convert page fills its ConvertWithSettings).
    TCompletionActions* CompletionActions() const { return m_completion; }
    // Opens the New Download dialog for address (fills it when it is open already); its "Download" adds
    // the task to the Download page, which is then shown.
    void NewDownload(const QString& address);
    // Pops up the completion notice: Convert offers "Convert", Play "Play".
    void ShowNotice(TNoticeKind kind, const QString& file, const QString& text);
    // AppDir + "FileList.cfg".
    QString FileListPath() const;
    QStackedWidget* Pages() const { return pc1; }

    // Brings the window back from the tray or from being minimised and makes it active.
    void ShowFromTray();
    // Hides the window to the tray with the "still running" balloon; minimises it where the desktop
    // has no tray, so the window can always come back.
    void HideToTray();
    // The tray menu's "E&xit": the user wants the program to end, not to go to the tray.
    void Exit1Click();
    // A newer build is known: show the animated update icon (it stays until the program ends).
    void ShowUpdateIcon(int build);
    // The number of rows of the Download list, asked by the exit question (0 while no list is there).
    std::function<int()> DownloadRowCount;
    // Runs when the close was allowed, before the settings are saved (the player stops here).
    std::function<void()> BeforeClose;
    // A later start of the program asked for this instance; address may be empty, an address to
    // download, or the absolute path of a local file to open (CommandLineTarget).
    void ActivateFromRequest(const QString& address);
    // Opens a local media file from outside (command line, file manager): it is listed on the Files page,
    // once, and played.
    void OpenMediaFile(const QString& path);
    // The session ends (SIGTERM/SIGINT): close without asking, through the usual saving steps.
    void CloseWithoutAsking();
    // The session's end was asked for (the window is closing or will close from the event loop).
    bool Closing() const { return m_closeWithoutAsking; }

    QLabel* spnl1;
    QLabel* spnl2;
    QSystemTrayIcon* trycn1 = nullptr;
    QMenu* pmico = nullptr;
    TUpdateIcon* img2 = nullptr;
    TFrmAsk* FrmAsk() const { return m_ask; }

signals:
    // An address reached the program from outside (command line of a later start) to be downloaded.
    void NewDownloadRequested(const QString& address);
    // The update icon was clicked.
    void UpdateIconClicked();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildUi();
    QWidget* buildTopPanel();
    void buildTray();
    void FirstRunPrompt();
    void FormCreate(const QString& commandLineAddress);
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void tmr1Timer();
    void tmr2Timer();
    void btnhomeClick();
    void btnmailClick();
    void btnhelpClick();
    void btnAboutClick();

    QWidget* pnltop = nullptr;
    QListWidget* lb1 = nullptr;
    QStackedWidget* pc1 = nullptr;
    QFrame* pnlbottom = nullptr;
    QTimer* tmr1 = nullptr;
    QTimer* tmr2 = nullptr;
    TSettingsPage* m_settings = nullptr;
    TFilesPage* m_files = nullptr;
    TPlayPanel* m_playPanel = nullptr;
    TConvertPage* m_convert = nullptr;
    TSearchPage* m_search = nullptr;
    TDownloadPage* m_download = nullptr;
    TFrmDrag* m_drag = nullptr;
    TCompletionActions* m_completion = nullptr;
    TAboutBox* m_about = nullptr;
    TFrmAsk* m_ask = nullptr;
    TCheckUpdate* m_checkUpdate = nullptr;
    bool m_closeWithoutAsking = false;
    bool m_destroyed = false;
};
