#include "main_window.h"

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

#include "about_box.h"
#include "app_flags.h"
#include "app_icon.h"
#include "app_paths.h"
#include "check_update.h"
#include "close_question_dialog.h"
#include "command_line.h"
#include "completion_actions.h"
#include "completion_notice.h"
#include "convert_page.h"
#include "desktop_notices.h"
#include "download_list.h"
#include "download_page.h"
#include "drop_window.h"
#include "file_utils.h"
#include "files_page.h"
#include "http_cli.h"
#include "job_status_texts.h"
#include "mpris_service.h"
#include "language.h"
#include "new_download_dialog.h"
#include "play_panel.h"
#include "search_page.h"
#include "settings_page.h"
#include "settings_store.h"
#include "update_icon.h"
#include "window_memory.h"

namespace {
const char* const kPageNames[] = {"Search", "Download", "Convert", "Files and Play list", "Settings"};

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

TFrmMain::TFrmMain(const QString& commandLineAddress, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Zenbrook"));
    setWindowIcon(AppIcon());
    buildUi();
    FormCreate(commandLineAddress);
}

TFrmMain::~TFrmMain() {
    FormDestroy();
}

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
    img2 = new TUpdateIcon(top);
    connect(img2, &TUpdateIcon::clicked, this, &TFrmMain::UpdateIconClicked);
    lay->addWidget(img2);

    struct {
        const char* object;
        const char* caption;
        void (TFrmMain::*handler)();
    } const buttons[] = {{"btnhome", "Home", &TFrmMain::btnhomeClick},
                         {"btnmail", "Contact", &TFrmMain::btnmailClick},
                         {"btnAbout", "About", &TFrmMain::btnAboutClick},
                         {"btnhelp", "Help", &TFrmMain::btnhelpClick}};
    for (const auto& b : buttons) {
        QPushButton* btn = linkButton(QLatin1String(b.caption), top);
        btn->setObjectName(QLatin1String(b.object));
        connect(btn, &QPushButton::clicked, this, b.handler);
        lay->addWidget(btn);
    }
    return top;
}

void TFrmMain::buildUi() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    pnltop = buildTopPanel();
    outer->addWidget(pnltop);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(4, 4, 4, 4);
    lb1 = new QListWidget(central);
    lb1->setObjectName(QStringLiteral("lb1"));
    lb1->setFixedWidth(150);
    auto* header = new QListWidgetItem(QStringLiteral("Menu"), lb1);
    QFont hf = header->font();
    hf.setBold(true);
    header->setFont(hf);
    header->setFlags(Qt::ItemIsEnabled);  // a heading, not a choice
    for (const char* caption : kPageNames) new QListWidgetItem(QLatin1String(caption), lb1);
    connect(lb1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = lb1->row(item);
        if (row >= 1) ShowPage(row - 1);  // lb1Items1Click .. lb1Items5Click
    });
    middle->addWidget(lb1);

    pc1 = new QStackedWidget(central);
    pc1->setObjectName(QStringLiteral("pc1"));
    m_download = new TDownloadPage(&Config, MakeJobStatusTexts(), pc1);
    pc1->addWidget(m_download);
    // Page 0, the Search page, follows once the status bar exists.
    m_convert = new TConvertPage(Config, pc1);
    pc1->addWidget(m_convert);
    m_files = new TFilesPage(pc1);
    pc1->addWidget(m_files);
    m_settings = new TSettingsPage(Config, pc1);
    pc1->addWidget(m_settings);
    middle->addWidget(pc1, 1);
    outer->addLayout(middle, 1);

    pnlbottom = new QFrame(central);
    pnlbottom->setObjectName(QStringLiteral("pnlbottom"));
    pnlbottom->setFrameShape(QFrame::StyledPanel);
    pnlbottom->setMinimumHeight(40);
    outer->addWidget(pnlbottom);
    m_playPanel = new TPlayPanel(m_files, pnlbottom);
    auto* bottom = new QHBoxLayout(pnlbottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(m_playPanel);
    BeforeClose = [this] { m_playPanel->StopPlayback(); };
    // A file that cannot be played is reported where the user looks; nothing waits for an answer.
    connect(m_playPanel, &TPlayPanel::PlayFailed, this, [this](const QString& path, const QString& text) {
        statusBar()->showMessage(text, 15000);
        ShowNotice(TNoticeKind::None, path, QFileInfo(path).fileName() + QLatin1Char('\r') + text);
    });
    setCentralWidget(central);

    spnl1 = new QLabel(this);
    spnl1->setObjectName(QStringLiteral("spnl1"));
    spnl1->setFixedWidth(150);
    spnl2 = new QLabel(this);
    spnl2->setObjectName(QStringLiteral("spnl2"));
    statusBar()->setObjectName(QStringLiteral("sbar1"));
    statusBar()->addWidget(spnl1);
    statusBar()->addWidget(spnl2, 1);
    m_search = new TSearchPage(Config, SeenAddresses, spnl1, spnl2, pc1);
    pc1->insertWidget(pgSearch, m_search);
    m_search->OnAddToDownload = [this](const QString& title, const QString& playUrl) {
        m_download->AddTaskFromSearch(title, playUrl);
    };
    DownloadRowCount = [this] { return m_download->RowCount(); };

    tmr1 = new QTimer(this);
    tmr2 = new QTimer(this);
    for (QTimer* t : {tmr1, tmr2}) {
        t->setInterval(500);
        t->setSingleShot(true);
    }
    connect(tmr1, &QTimer::timeout, this, &TFrmMain::tmr1Timer);
    connect(tmr2, &QTimer::timeout, this, &TFrmMain::tmr2Timer);
    buildTray();
    resize(900, 640);
}

void TFrmMain::buildTray() {
    trycn1 = new QSystemTrayIcon(AppIcon(), this);
    trycn1->setObjectName(QStringLiteral("trycn1"));
    trycn1->setToolTip(QStringLiteral("Zenbrook"));
    pmico = new QMenu(this);
    pmico->setObjectName(QStringLiteral("pmico"));
    QAction* show = pmico->addAction(QStringLiteral("&Show Zenbrook.."), this, &TFrmMain::ShowFromTray);
    show->setObjectName(QStringLiteral("Show1"));
    pmico->addSeparator();
    QAction* exit = pmico->addAction(QStringLiteral("E&xit"), this, &TFrmMain::Exit1Click);
    exit->setObjectName(QStringLiteral("Exit1"));
    trycn1->setContextMenu(pmico);
    connect(trycn1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) ShowFromTray();
    });
}

void TFrmMain::ShowPage(int page) {
    if (page < 0 || page >= pc1->count()) return;
    // Leaving the Settings page keeps what was typed there.
    if (pc1->currentIndex() == pgSettings && page != pgSettings) m_settings->ApplyIfChanged();
    pc1->setCurrentIndex(page);
    lb1->setCurrentRow(page + 1);
}

int TFrmMain::CurrentPage() const {
    return pc1->currentIndex();
}

void TFrmMain::FormCreate(const QString& commandLineAddress) {
    ShowPage(pgSearch);
    m_settings->pcoption->setCurrentIndex(0);
    JobStatusTexts = MakeJobStatusTexts();
    Config.AppDir = AppDir();
    m_settings->Load();
    WindowMemory::Restore(this, SettingsStore::ConfigPath(Config.AppDir));
    ChooseLanguage(Config);
    m_files->LoadFileList(FileListPath(), Config.SaveDir);
    if (!m_drag) {
        m_drag = new TFrmDrag;
        connect(m_drag, &TFrmDrag::NewDownloadAsked, this, [this](const QString& address) {
            ShowFromTray();
            NewDownload(address);
        });
        connect(m_drag, &TFrmDrag::OpenHideAsked, this, [this] {
            // Minimised counts as away: where there is no tray, hiding minimises.
            if (isVisible() && !isMinimized())
                HideToTray();
            else
                ShowFromTray();
        });
        connect(m_drag, &TFrmDrag::ExitAsked, this, &TFrmMain::Exit1Click);
        // The notice's links: the hooks the player and the Convert page fill on the Files page.
        m_drag->phlpr1->OnPlayFile = [this](const QString& path) {
            if (m_files->OnPlayFile) m_files->OnPlayFile(path);
        };
        m_drag->phlpr1->OnConvertFile = [this](const QString& path) {
            if (m_files->OnConvertFile) m_files->OnConvertFile(path);
        };
        // Media keys and the desktop's player widgets reach the player over MPRIS.
        new TMprisService(m_playPanel, QDBusConnection::sessionBus(), this);
        auto* desktop = new TDesktopNotices(QDBusConnection::sessionBus(), this);
        desktop->Enabled = [this] { return Config.DesktopNotices; };
        m_drag->phlpr1->SetDesktop(desktop);
        m_drag->show();
        m_drag->repaint();
        // Until the user has closed the program once, the drop window says what it is for.
        if (!TAppFlags::CloseQuestion) m_drag->ShowHintLater(4000);
    }
    m_completion = new TCompletionActions(Config, m_files, m_drag->phlpr1);
    m_convert->SelectedMediaType = [this] { return m_settings->rgtypeItems->checkedId(); };
    m_convert->AddFileRow = [this](const QString& name, const QString& type, const QString& size,
                                   const QString& folder) { m_files->AddFileRow(name, type, size, folder); };
    m_convert->ShowNotice = [this](TNoticeKind kind, const QString& file, const QString& text) {
        ShowNotice(kind, file, text);
    };
    m_convert->ShowConvertPage = [this] { ShowPage(pgConvert); };
    m_files->OnConvertFile = [this](const QString& path) { m_convert->ConvertWithDialog(path); };
    m_completion->ConvertWithSettings = [this](const QString& path) { m_convert->ConvertWithSettings(path); };
    // Runs before the task leaves the Download page, which then starts waiting tasks itself.
    connect(m_download, &TDownloadPage::TaskCompleted, this,
            [this](const QString& path, const QString& title, qint64 size, const QString& saveDir) {
                m_completion->Run({path, title, TDownloadList::SizeText(size), saveDir});
            });
    // A later start's address: from the event loop, not from inside the single-instance handler.
    connect(this, &TFrmMain::NewDownloadRequested, this, &TFrmMain::NewDownload, Qt::QueuedConnection);
    // The command line's address: the dialog opens before the window is first shown.
    if (IsLocalFileRequest(commandLineAddress))
        OpenMediaFile(commandLineAddress);
    else if (!commandLineAddress.isEmpty())
        NewDownload(commandLineAddress);
    if (Config.CheckNew) {
        QString defaultGetUrl;
        if (!Config.Site.HomePage.isEmpty())
            defaultGetUrl = Config.Site.HomePage + QStringLiteral("/download.html");
        m_checkUpdate = new TCheckUpdate(Config.Site.UpdateHost, defaultGetUrl, [this](int build) {
            // Posted: handled later on the main thread, and dropped if the window is gone.
            QMetaObject::invokeMethod(
                this, [this, build] { ShowUpdateIcon(build); }, Qt::QueuedConnection);
        });
        m_checkUpdate->start();
    }
    connect(this, &TFrmMain::UpdateIconClicked, this, [] {
        const QString text = TCheckUpdate::DownloadUrl();
        if (text.isEmpty()) return;
        const QUrl url = TCheckUpdate::WebAddress(text);
        if (url.isValid())
            QDesktopServices::openUrl(url);
        else
            qWarning("Update: the download address \"%s\" is not a web address; not opened",
                     qUtf8Printable(text));
    });
}

void TFrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    FormShow();
}

void TFrmMain::FormShow() {
    if (TAppFlags::FirstShown) return;
    TAppFlags::FirstShown = true;
    tmr1->start();
    tmr2->start();
}

void TFrmMain::tmr1Timer() {
    tmr1->stop();
    FirstRunPrompt();
}

void TFrmMain::FirstRunPrompt() {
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
    if (box.exec() != QMessageBox::Yes) return;
    if (Config.Site.BaseURL.isEmpty() || Config.Site.TutorialVideo.isEmpty()) return;
    QDesktopServices::openUrl(
        QUrl(Config.Site.BaseURL + QStringLiteral("/watch?v=") + Config.Site.TutorialVideo));
}

void TFrmMain::tmr2Timer() {
    tmr2->stop();
    m_download->RestoreTasks(Config.AppDir + QStringLiteral("task.cfg"));
}

void TFrmMain::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
    qApp->quit();
}

bool TFrmMain::FormCloseQuery() {
    if (m_closeWithoutAsking) return true;
    if (!TAppFlags::CloseQuestion && !ExitRequested) {
        TAppFlags::CloseQuestion = true;
        if (!m_ask) m_ask = new TFrmAsk(this);
        m_ask->rgcloseItems->button(0)->setChecked(true);
        m_ask->exec();
        if (m_closeWithoutAsking) return true;  // the session ended meanwhile
        if (m_ask->Choice() == 0) {
            HideToTray();
            m_settings->SetCloseButtonChoice(0);
            return false;
        }
        Config.CloseApp = true;
        m_settings->SetCloseButtonChoice(1);
    }
    if (!ExitRequested && !Config.CloseApp) {
        HideToTray();
        return false;
    }
    const int rows = DownloadRowCount ? DownloadRowCount() : 0;
    if (rows > 0) {
        const QString text = LangText(QStringLiteral("Message"), QStringLiteral("TaskRun"),
                                      QStringLiteral("%d downloads are running, are you sure to exit now?"));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Zenbrook"),
                        QString(text).replace(QStringLiteral("%d"), QString::number(rows)),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("TaskRunQuestion"));
        const int answer = box.exec();
        if (m_closeWithoutAsking) return true;
        if (answer != QMessageBox::Yes) return false;
    }
    if (BeforeClose) BeforeClose();
    return true;
}

void TFrmMain::FormClose() {
    // Whatever the Settings page shows is kept, applied or not.
    m_settings->Apply();
    WindowMemory::Save(this, SettingsStore::ConfigPath(Config.AppDir));
}

QString TFrmMain::FileListPath() const {
    return Config.AppDir + QStringLiteral("FileList.cfg");
}

void TFrmMain::FormDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;
    SeenAddresses.clear();
    JobStatusTexts.clear();
    m_search->Cancel();  // before anything is saved
    if (m_checkUpdate) {
        // A fetch still waiting for the update host is aborted; the thread then ends at once.
        if (m_checkUpdate->isRunning()) THttpCli::SetProgramClosing(true);
        delete m_checkUpdate;
        m_checkUpdate = nullptr;
        THttpCli::SetProgramClosing(false);
    }
    m_download->StopAllTasks();  // each writes its parts file
    m_download->SaveTasks(Config.AppDir + QStringLiteral("task.cfg"));
    m_files->SaveFileList(FileListPath());
    m_download->FreeTasks();
    delete m_completion;  // a sound still playing is cut short
    m_completion = nullptr;
    delete m_drag;
    m_drag = nullptr;
}

void TFrmMain::NewDownload(const QString& address) {
    TFrmnewdown::NewDownload(
        this, Config, address,
        [this](const TNewDownloadInfo& r) { m_download->AddTask(r.Url, r.Name, r.Folder); },
        [this] { ShowPage(pgDownload); });
}

void TFrmMain::ShowNotice(TNoticeKind kind, const QString& file, const QString& text) {
    if (m_drag) m_drag->phlpr1->ShowNotice(kind, file, text);
}

void TFrmMain::ShowFromTray() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    trycn1->hide();
}

void TFrmMain::HideToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    trycn1->show();
    trycn1->showMessage(QStringLiteral("Zenbrook"),
                        LangText(QStringLiteral("Message"), QStringLiteral("StillRun"),
                                 QStringLiteral("The program still running.")),
                        QSystemTrayIcon::Information);
}

void TFrmMain::Exit1Click() {
    ExitRequested = true;
    close();
}

void TFrmMain::ShowUpdateIcon(int) {
    img2->show();
    img2->SetSpeed(500);
    img2->Start();
}

void TFrmMain::ActivateFromRequest(const QString& address) {
    ShowFromTray();
    if (IsLocalFileRequest(address))
        OpenMediaFile(address);
    else if (!address.isEmpty())
        emit NewDownloadRequested(address);
}

void TFrmMain::OpenMediaFile(const QString& path) {
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    // Opened again (or listed by a download or a conversion): played, not listed twice.
    bool listed = false;
    for (int i = 0; i < m_files->RowCount() && !listed; ++i) {
        const TFileRow row = m_files->RowAt(i);
        listed = QFileInfo(IncludeBackslash(row.SaveDir) + row.FileName).canonicalFilePath() == canonical;
    }
    if (!listed)
        m_files->AddFileRow(file.fileName(), file.suffix(), FormatMegabytes(file.size()),
                            IncludeBackslash(file.absolutePath()));
    ShowPage(pgFiles);
    if (m_files->OnPlayFile) m_files->OnPlayFile(file.absoluteFilePath());
}

void TFrmMain::CloseWithoutAsking() {
    m_closeWithoutAsking = true;
    // Open dialogs end first so their event loops unwind before the window closes.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
    QTimer::singleShot(0, this, [this] {
        if (!close()) qApp->quit();
    });
}

void TFrmMain::btnhomeClick() {
    if (!Config.Site.HomePage.isEmpty()) QDesktopServices::openUrl(QUrl(Config.Site.HomePage));
}

void TFrmMain::btnmailClick() {
    if (!Config.Site.SupportMail.isEmpty())
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + Config.Site.SupportMail));
}

void TFrmMain::btnhelpClick() {
    const QString help = DataDir() + QStringLiteral("Help.html");
    // Without a browser (or without the manual) the user is told where it is, instead of nothing happening.
    if (!QFileInfo::exists(help))
        QMessageBox::information(this, QStringLiteral("Zenbrook"),
                                 QStringLiteral("The manual is missing: %1").arg(help));
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
        QMessageBox::information(this, QStringLiteral("Zenbrook"),
                                 QStringLiteral("No program could open the manual. You can open it in a browser: %1")
                                     .arg(help));
}

void TFrmMain::btnAboutClick() {
    if (!m_about) m_about = new TAboutBox(Config.Site, this);
    m_about->exec();
}
