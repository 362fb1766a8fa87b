/*
 * Builds and runs the main window. The constructor lays out the gradient top panel with its link
 * buttons, the page list beside a stack of five pages, the player panel, the two-label status bar
 * and the tray icon with its menu. Page switches go through ShowPage, which keeps the list's
 * selected row one above the stack index because of the Menu heading. The first show starts two
 * one-shot timers, one for the tutorial offer and one for restoring the saved tasks. A close goes
 * through mayClose, which may ask questions, hide to the tray or allow the close; an allowed close
 * runs BeforeClose, emits CloseAccepted and quits the application.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/app_paths.h"
#include "base/ini_file.h"
#include "convert/ui/convert_page.h"
#include "download/ui/download_page.h"
#include "playback/ui/files_page.h"
#include "playback/ui/play_panel.h"
#include "search/ui/search_page.h"
#include "shell/app_flags.h"
#include "shell/language.h"
#include "shell/ui/about_box.h"
#include "shell/ui/app_icon.h"
#include "shell/ui/close_question_dialog.h"
#include "shell/ui/settings_page.h"
#include "shell/ui/update_icon.h"

namespace {
// The order matches the TPage values 0 to 4 and the final stack order; the list shows these names
// after the Menu heading, at rows 1 to 5.
const char* const kPageNames[] = {"Search", "Download", "Convert", "Files and Play list", "Settings"};

// A flat white button that reads as a link on the top panel's gradient; the parent takes
// ownership.
QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none; padding: 2px 8px; }"
                       "QPushButton:hover { text-decoration: underline; }"));
    return b;
}
}  // namespace

TFrmMain::TFrmMain(TConfigInfo& config, TAppServices& services, QWidget* parent)
    : QMainWindow(parent), m_config(config), m_services(services) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Zenbrook"));
    setWindowIcon(AppIcon());
    buildUi(services);
}

TFrmMain::~TFrmMain() = default;

QWidget* TFrmMain::buildTopPanel() {
    auto* top = new QFrame(this);
    top->setObjectName(QStringLiteral("pnltop"));
    top->setAutoFillBackground(true);
    top->setStyleSheet(
        QStringLiteral("#pnltop { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 #1f6f8b, stop:1 #3ab87a); }"));
    auto* lay = new QHBoxLayout(top);
    auto* logo = new QLabel(top);
    logo->setPixmap(AppLogo(40));
    lay->addWidget(logo);
    auto* name = new QLabel(QStringLiteral("Zenbrook"), top);
    QFont f = name->font();
    f.setPointSize(20);
    f.setBold(true);
    name->setFont(f);
    name->setStyleSheet(QStringLiteral("color: white;"));
    auto* shadow = new QGraphicsDropShadowEffect(name);
    shadow->setOffset(2, 2);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0, 0, 0, 140));
    name->setGraphicsEffect(shadow);
    lay->addWidget(name);
    lay->addStretch(1);
    m_updateIcon = new TUpdateIcon(top);
    connect(m_updateIcon, &TUpdateIcon::clicked, this, &TFrmMain::UpdateIconClicked);
    lay->addWidget(m_updateIcon);

    // Each row binds an object name and a caption to a member handler, and connect takes the
    // pointer to member directly, so another link only needs another row.
    struct {
        const char* object;
        const char* caption;
        void (TFrmMain::*handler)();
    } const buttons[] = {{"btnhome", "Home", &TFrmMain::openHomePage},
                         {"btnmail", "Contact", &TFrmMain::mailSupport},
                         {"btnAbout", "About", &TFrmMain::showAbout},
                         {"btnhelp", "Help", &TFrmMain::openManual}};
    for (const auto& b : buttons) {
        QPushButton* btn = linkButton(QLatin1String(b.caption), top);
        btn->setObjectName(QLatin1String(b.object));
        connect(btn, &QPushButton::clicked, this, b.handler);
        lay->addWidget(btn);
    }
    return top;
}

void TFrmMain::buildUi(TAppServices& services) {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_topPanel = buildTopPanel();
    outer->addWidget(m_topPanel);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(4, 4, 4, 4);
    m_pageList = new QListWidget(central);
    m_pageList->setObjectName(QStringLiteral("lb1"));
    m_pageList->setFixedWidth(150);
    auto* header = new QListWidgetItem(QStringLiteral("Menu"), m_pageList);
    QFont hf = header->font();
    hf.setBold(true);
    header->setFont(hf);
    // The heading can be clicked but not selected; a click on it gives row 0, which the handler
    // below ignores.
    header->setFlags(Qt::ItemIsEnabled);  // a heading, not a choice
    for (const char* caption : kPageNames) new QListWidgetItem(QLatin1String(caption), m_pageList);
    connect(m_pageList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = m_pageList->row(item);
        if (row >= 1) ShowPage(row - 1);  // the items 1 to 5 are the pages 0 to 4
    });
    middle->addWidget(m_pageList);

    m_pages = new QStackedWidget(central);
    m_pages->setObjectName(QStringLiteral("pc1"));
    m_download = new TDownloadPage(m_services.Downloads, &m_config, m_pages);
    m_pages->addWidget(m_download);
    // Page 0, the Search page, follows once the status bar exists.
    m_convert = new TConvertPage(m_config, *m_services.Conversions, m_pages);
    m_pages->addWidget(m_convert);
    m_files = new TFilesPage(m_services.Files, m_pages);
    m_pages->addWidget(m_files);
    m_settings = new TSettingsPage(m_config, m_pages);
    m_pages->addWidget(m_settings);
    middle->addWidget(m_pages, 1);
    outer->addLayout(middle, 1);

    m_playerFrame = new QFrame(central);
    m_playerFrame->setObjectName(QStringLiteral("pnlbottom"));
    m_playerFrame->setFrameShape(QFrame::StyledPanel);
    m_playerFrame->setMinimumHeight(40);
    outer->addWidget(m_playerFrame);
    m_playPanel = new TPlayPanel(m_services.Files, m_playerFrame);
    auto* bottom = new QHBoxLayout(m_playerFrame);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(m_playPanel);
    setCentralWidget(central);

    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("spnl1"));
    m_stateLabel->setFixedWidth(150);
    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName(QStringLiteral("spnl2"));
    statusBar()->setObjectName(QStringLiteral("sbar1"));
    statusBar()->addWidget(m_stateLabel);
    statusBar()->addWidget(m_progressLabel, 1);
    m_search = new TSearchPage(m_config, *services.Search, m_stateLabel, m_progressLabel, m_pages);
    // Inserting at pgSearch (0) moves Download from index 0 to 1, Convert to 2, Files to 3 and
    // Settings to 4, which gives the TPage order.
    m_pages->insertWidget(pgSearch, m_search);

    m_firstRunTimer = new QTimer(this);
    m_taskRestoreTimer = new QTimer(this);
    // A single-shot timer gives one timeout for each start(), so the handlers run once for each
    // time firstShow starts the timers.
    for (QTimer* t : {m_firstRunTimer, m_taskRestoreTimer}) {
        t->setInterval(500);
        t->setSingleShot(true);
    }
    connect(m_firstRunTimer, &QTimer::timeout, this, &TFrmMain::firstRunTimerFired);
    connect(m_taskRestoreTimer, &QTimer::timeout, this, &TFrmMain::taskRestoreTimerFired);
    buildTray();
    resize(900, 640);
}

void TFrmMain::buildTray() {
    m_trayIcon = new QSystemTrayIcon(AppIcon(), this);
    m_trayIcon->setObjectName(QStringLiteral("trycn1"));
    m_trayIcon->setToolTip(QStringLiteral("Zenbrook"));
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("pmico"));
    QAction* show = m_trayMenu->addAction(QStringLiteral("&Show Zenbrook.."), this, &TFrmMain::ShowFromTray);
    show->setObjectName(QStringLiteral("Show1"));
    m_trayMenu->addSeparator();
    QAction* exit = m_trayMenu->addAction(QStringLiteral("E&xit"), this, &TFrmMain::Exit1Click);
    exit->setObjectName(QStringLiteral("Exit1"));
    m_trayIcon->setContextMenu(m_trayMenu);
    // Trigger is a single click on most desktops, so both a single and a double click bring the
    // window back.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) ShowFromTray();
    });
}

void TFrmMain::ShowPage(int page) {
    // An out-of-range index is ignored, and the current page and the list row stay as they are.
    if (page < 0 || page >= m_pages->count()) return;
    // Leaving the Settings page keeps what was typed there.
    if (m_pages->currentIndex() == pgSettings && page != pgSettings) m_settings->ApplyIfChanged();
    m_pages->setCurrentIndex(page);
    // The list row is page + 1 because row 0 is the Menu heading; for example, page 4 (Settings)
    // selects row 5.
    m_pageList->setCurrentRow(page + 1);
}

int TFrmMain::CurrentPage() const {
    return m_pages->currentIndex();
}

void TFrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // This runs on every show, including each return from the tray, so firstShow has to guard
    // itself.
    firstShow();
}

void TFrmMain::firstShow() {
    // FirstShown lives in TAppFlags, not in the window, so the timers start only on the first show
    // in the process.
    if (TAppFlags::FirstShown) return;
    TAppFlags::FirstShown = true;
    m_firstRunTimer->start();
    m_taskRestoreTimer->start();
}

void TFrmMain::firstRunTimerFired() {
    m_firstRunTimer->stop();
    firstRunPrompt();
}

void TFrmMain::firstRunPrompt() {
    // mayClose sets this flag as the close question opens, so the offer also stays away while that
    // dialog is showing.
    if (TAppFlags::CloseQuestion) return;
    const QString m = QStringLiteral("Message");
    const QString text =
        LangText(m, QStringLiteral("FirstRun1"),
                 QStringLiteral("Look like this is the first time you running the software.")) +
        QLatin1Char('\r') +
        LangText(m, QStringLiteral("FirstRun2"),
                 QStringLiteral("We have prepared a video tutorial for you,")) +
        QLatin1Char('\r') +
        LangText(m, QStringLiteral("FirstRun3"),
                 QStringLiteral("would you like to watch the video tutorial?"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Zenbrook"), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("FirstRunPrompt"));
    // A carriage return alone does not break a line on this desktop.
    box.setText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    // A No or a closed box ends here. The tutorial also needs both BaseURL and TutorialVideo; the
    // address built is BaseURL + "/watch?v=" + the video id.
    if (box.exec() != QMessageBox::Yes) return;
    if (m_config.Site.BaseURL.isEmpty() || m_config.Site.TutorialVideo.isEmpty()) return;
    QDesktopServices::openUrl(
        QUrl(m_config.Site.BaseURL + QStringLiteral("/watch?v=") + m_config.Site.TutorialVideo));
}

void TFrmMain::taskRestoreTimerFired() {
    m_taskRestoreTimer->stop();
    // The file name is appended directly, so AppDir is expected to end with a path separator.
    const QString taskFile = m_config.AppDir + QStringLiteral("task.cfg");
    // RestoreTasks loads the saved task list into the Download page and reports any damage, which
    // ShowDamagedFile turns into a notice.
    ShowDamagedFile(taskFile, m_download->RestoreTasks(taskFile));
}

void TFrmMain::ShowDamagedFile(const QString& path, const TDamagedFile& damage) {
    // An empty Found means the file was read whole, and nothing is shown.
    if (damage.Found.isEmpty()) return;
    // When no copy could be kept, %3 gets the "no copy" wording instead of a path.
    const QString kept = damage.KeptAs.isEmpty()
                             ? LangText(QStringLiteral("Message"), QStringLiteral("DamagedNoCopy"),
                                        QStringLiteral("no copy of it could be kept"))
                             : damage.KeptAs;
    const QString text = LangText(QStringLiteral("Message"), QStringLiteral("DamagedFile"),
                                  QStringLiteral("%1 could not be read whole (%2). What could be read is "
                                                 "listed; the file as it was is kept as %3."))
                             .arg(QFileInfo(path).fileName(), damage.Found, kept);
    qWarning("%s", qUtf8Printable(text));
    // The same text goes to the log, to the status bar for 30 seconds and to a box.
    statusBar()->showMessage(text, 30000);
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Zenbrook"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("DamagedFileNotice"));
    // Non-modal and deleted when closed, so start-up goes on without waiting and the box frees
    // itself; no member keeps a pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void TFrmMain::closeEvent(QCloseEvent* e) {
    // Ignoring the event keeps the window, which mayClose may already have hidden to the tray.
    if (!mayClose()) {
        e->ignore();
        return;
    }
    // Receivers of CloseAccepted run before quit(), while the window and the event loop still
    // exist, so they can save what is kept.
    emit CloseAccepted();
    e->accept();
    // main turns off quitOnLastWindowClosed, so the event loop ends only through this call.
    qApp->quit();
}

bool TFrmMain::mayClose() {
    // After CloseWithoutAsking the close goes through at once and no dialog is shown.
    if (m_closeWithoutAsking) return true;
    // The close question comes up once per process and never for the tray's Exit. Its flag is set
    // before the dialog opens, so a close that arrives while the dialog is open does not ask
    // again.
    if (!TAppFlags::CloseQuestion && !ExitRequested) {
        TAppFlags::CloseQuestion = true;
        if (!m_ask) m_ask = new TFrmAsk(this);
        // Option 0, hide to the tray, is preselected each time the dialog opens.
        m_ask->rgcloseItems->button(0)->setChecked(true);
        m_ask->exec();
        if (m_closeWithoutAsking) return true;  // the session ended meanwhile
        // Choice 0 hides the window and shows that answer on the Settings page. Any other choice
        // sets CloseApp, so this close and later ones go on to the running-work check.
        if (m_ask->Choice() == 0) {
            HideToTray();
            m_settings->SetCloseButtonChoice(0);
            return false;
        }
        m_config.CloseApp = true;
        m_settings->SetCloseButtonChoice(1);
    }
    // Without Exit and with CloseApp off, the close button only hides the window to the tray.
    if (!ExitRequested && !m_config.CloseApp) {
        HideToTray();
        return false;
    }
    // Both counters are optional callbacks, and an unset one counts as 0; with no running work the
    // close goes on without a question.
    const int rows = DownloadRowCount ? DownloadRowCount() : 0;
    const int conversions = ConversionCount ? ConversionCount() : 0;
    if (rows > 0 || conversions > 0) {
        QStringList lines;
        if (rows > 0)
            lines << LangText(QStringLiteral("Message"), QStringLiteral("TaskRun"),
                              QStringLiteral("%d downloads are running, are you sure to exit now?"))
                         .replace(QStringLiteral("%d"), QString::number(rows));
        if (conversions > 0)
            lines << LangText(QStringLiteral("Message"), QStringLiteral("ConvertRun"),
                              QStringLiteral("%d conversions are running, are you sure to exit now?"))
                         .replace(QStringLiteral("%d"), QString::number(conversions));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Zenbrook"), lines.join(QLatin1Char('\n')),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("TaskRunQuestion"));
        const int answer = box.exec();
        // If a termination arrived while the box was open, the close goes ahead whatever the
        // answer was.
        if (m_closeWithoutAsking) return true;
        // No and Cancel both keep the window open.
        if (answer != QMessageBox::Yes) return false;
    }
    // BeforeClose runs only after every question has let the close through.
    if (BeforeClose) BeforeClose();
    return true;
}

void TFrmMain::ShowFromTray() {
    // Only the minimised bit is cleared, so other states such as maximised stay.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // The tray icon shows only while the window is hidden there.
    m_trayIcon->hide();
}

void TFrmMain::HideToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    m_trayIcon->show();
    m_trayIcon->showMessage(QStringLiteral("Zenbrook"),
                            LangText(QStringLiteral("Message"), QStringLiteral("StillRun"),
                                     QStringLiteral("The program still running.")),
                            QSystemTrayIcon::Information);
}

void TFrmMain::Exit1Click() {
    // With ExitRequested set, mayClose skips the close question and the tray, and only the
    // running-work question can stop the close.
    ExitRequested = true;
    close();
}

// The build number is not used here; the icon is shown and animated with no hide step in this
// class.
void TFrmMain::ShowUpdateIcon(int) {
    m_updateIcon->show();
    m_updateIcon->SetSpeed(500);
    m_updateIcon->Start();
}

void TFrmMain::CloseWithoutAsking() {
    m_closeWithoutAsking = true;
    // Open dialogs end first so their event loops unwind before the window closes.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
    // The close is deferred to the event loop so the dialogs' nested loops unwind first; if
    // close() reports false, quit() still ends the loop.
    QTimer::singleShot(0, this, [this] {
        if (!close()) qApp->quit();
    });
}

void TFrmMain::openHomePage() {
    // An empty setting makes the link do nothing.
    if (!m_config.Site.HomePage.isEmpty()) QDesktopServices::openUrl(QUrl(m_config.Site.HomePage));
}

void TFrmMain::mailSupport() {
    if (!m_config.Site.SupportMail.isEmpty())
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + m_config.Site.SupportMail));
}

void TFrmMain::openManual() {
    // The name is appended directly, so DataDir is expected to end with a path separator.
    const QString help = DataDir() + QStringLiteral("Help.html");
    // Without a browser (or without the manual) the user is told where it is, instead of nothing happening.
    if (!QFileInfo::exists(help))
        QMessageBox::information(this, QStringLiteral("Zenbrook"),
                                 QStringLiteral("The manual is missing: %1").arg(help));
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
        QMessageBox::information(
            this, QStringLiteral("Zenbrook"),
            QStringLiteral("No program could open the manual. You can open it in a browser: %1").arg(help));
}

void TFrmMain::showAbout() {
    // The About box is created on first use and reused after that; as a child of the window, it is
    // deleted with the window.
    if (!m_about) m_about = new TAboutBox(m_config.Site, this);
    m_about->exec();
}
