#pragma once

#include <QMainWindow>
#include <QStringList>

#include "config_info.h"

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimer;
class TAboutBox;
class TSettingsPage;

// The main window: top panel, link bar, the five pages, the player panel and the status bar. It owns the
// settings record and runs the start-up and shutdown steps of the program.
class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    enum TPage { pgSearch = 0, pgDownload = 1, pgConvert = 2, pgFiles = 3, pgSettings = 4 };

    // commandLineAddress: the first command-line argument, or empty.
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
    QStackedWidget* Pages() const { return pc1; }

    // Brings the window back from the tray or from being minimised and makes it active.
    void ShowFromTray();
    // A later start of the program asked for this instance; address may be empty.
    void ActivateFromRequest(const QString& address);
    // The session ends (SIGTERM/SIGINT): close without asking, through the usual saving steps.
    void CloseWithoutAsking();

    QLabel* spnl1;
    QLabel* spnl2;

signals:
    // An address reached the program from outside (command line of a later start) to be downloaded.
    void NewDownloadRequested(const QString& address);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildUi();
    QWidget* buildTopPanel();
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
    TAboutBox* m_about = nullptr;
    bool m_closeWithoutAsking = false;
    bool m_destroyed = false;
};
