#include "app/application.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "app/main_window.h"
#include "base/app_paths.h"
#include "base/file_utils.h"
#include "convert/conversion_queue.h"
#include "convert/ui/convert_page.h"
#include "download/download_list.h"
#include "download/ui/completion_actions.h"
#include "download/ui/completion_notice.h"
#include "download/ui/desktop_notices.h"
#include "download/ui/download_page.h"
#include "download/ui/drop_window.h"
#include "download/ui/new_download_dialog.h"
#include "playback/file_list_model.h"
#include "playback/ui/files_page.h"
#include "playback/ui/mpris_service.h"
#include "playback/ui/play_panel.h"
#include "search/search_service.h"
#include "search/ui/search_page.h"
#include "shell/app_flags.h"
#include "shell/check_update.h"
#include "shell/command_line.h"
#include "shell/job_status_texts.h"
#include "shell/language.h"
#include "shell/settings_store.h"
#include "shell/ui/settings_page.h"
#include "shell/ui/window_memory.h"
#include "web/http_cli.h"

TApplication::TApplication(const QString& commandLineAddress, QObject* parent)
    : QObject(parent),
      m_downloads(std::make_unique<TDownloadList>(&Config, MakeJobStatusTexts())),
      m_fileList(std::make_unique<TFileListModel>()) {
    // The logic objects first: the window's pages are made with them.
    Services.Files = m_fileList.get();
    Services.Downloads = m_downloads.get();
    Services.Conversions = new TConversionQueue(this);
    Services.Search = new TSearchService(this);
    m_window = std::make_unique<TFrmMain>(Config, Services);
    start(commandLineAddress);
}

TApplication::~TApplication() {
    stop();
}

void TApplication::start(const QString& commandLineAddress) {
    TFrmMain& w = *m_window;
    w.ShowPage(TFrmMain::pgSearch);
    w.SettingsPage()->ShowFirstTab();
    Config.AppDir = AppDir();
    w.SettingsPage()->Load();
    WindowMemory::Restore(&w, SettingsStore::ConfigPath(Config.AppDir));
    ChooseLanguage(Config);
    const TDamagedFile listDamage = m_fileList->LoadFileList(FileListPath(), Config.SaveDir);
    buildDropWindow();
    m_completion = new TCompletionActions(Config, m_drag->Notice());
    connectPages();
    w.ShowDamagedFile(FileListPath(), listDamage);
    // A later start's address: from the event loop, not from inside the single-instance handler.
    connect(this, &TApplication::NewDownloadRequested, this, &TApplication::NewDownload,
            Qt::QueuedConnection);
    // The command line's address: the dialog opens before the window is first shown.
    if (IsLocalFileRequest(commandLineAddress))
        OpenMediaFile(commandLineAddress);
    else if (!commandLineAddress.isEmpty())
        NewDownload(commandLineAddress);
    if (Config.CheckNew) startUpdateCheck();
    // Conversions the last run of the program did not finish are queued again once the loop runs.
    QTimer::singleShot(0, Services.Conversions, [this] {
        Services.Conversions->RestoreTasks(Config.AppDir + QStringLiteral("convert.cfg"));
    });
    connect(&w, &TFrmMain::UpdateIconClicked, this, [] {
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

void TApplication::buildDropWindow() {
    TFrmMain* w = m_window.get();
    m_drag = new TFrmDrag;
    connect(m_drag, &TFrmDrag::NewDownloadAsked, this, [this, w](const QString& address) {
        w->ShowFromTray();
        NewDownload(address);
    });
    connect(m_drag, &TFrmDrag::OpenHideAsked, w, [w] {
        // Minimised counts as away: where there is no tray, hiding minimises.
        if (w->isVisible() && !w->isMinimized())
            w->HideToTray();
        else
            w->ShowFromTray();
    });
    connect(m_drag, &TFrmDrag::ExitAsked, w, &TFrmMain::Exit1Click);
    // The notice's links go straight to the player and to the Convert page's dialog.
    TCompletionNotice* notice = m_drag->Notice();
    notice->OnPlayFile = [w](const QString& path) { w->PlayPanel()->PlayFile(path); };
    notice->OnConvertFile = [w](const QString& path) { w->ConvertPage()->ConvertWithDialog(path); };
    // Media keys and the desktop's player widgets reach the player over MPRIS. Both belong to the window,
    // as the player they serve does.
    new TMprisService(w->PlayPanel(), QDBusConnection::sessionBus(), w);
    auto* desktop = new TDesktopNotices(QDBusConnection::sessionBus(), w);
    desktop->Enabled = [this] { return Config.DesktopNotices; };
    notice->SetDesktop(desktop);
    m_drag->show();
    m_drag->repaint();
    // Until the user has closed the program once, the drop window says what it is for.
    if (!TAppFlags::CloseQuestion) m_drag->ShowHintLater(4000);
}

void TApplication::connectPages() {
    TFrmMain* w = m_window.get();
    TConvertPage* convert = w->ConvertPage();
    TDownloadPage* download = w->DownloadPage();
    TFilesPage* files = w->FilesPage();
    TFileListModel* fileList = m_fileList.get();
    TPlayPanel* player = w->PlayPanel();
    TSettingsPage* settings = w->SettingsPage();

    connect(w->SearchPage(), &TSearchPage::OnAddToDownload, download,
            [download](const QString& title, const QString& playUrl) {
                download->AddTaskFromSearch(title, playUrl);
            });
    w->DownloadRowCount = [download] { return download->RunningTaskCount(); };
    w->BeforeClose = [w] { w->PlayPanel()->StopPlayback(); };
    connect(w, &TFrmMain::CloseAccepted, this, &TApplication::saveOnClose);
    // A file that cannot be played is reported where the user looks; nothing waits for an answer.
    connect(w->PlayPanel(), &TPlayPanel::PlayFailed, this,
            [this, w](const QString& path, const QString& text) {
                w->statusBar()->showMessage(text, 15000);
                ShowNotice(TNoticeKind::None, path, QFileInfo(path).fileName() + QLatin1Char('\r') + text);
            });

    w->ConversionCount = [this] { return Services.Conversions->PendingCount(); };
    connect(convert, &TConvertPage::OutputReady, fileList, &TFileListModel::AddFileRow);
    connect(convert, &TConvertPage::NoticeRequested, this, &TApplication::ShowNotice);
    connect(convert, &TConvertPage::ShowRequested, w, [w] { w->ShowPage(TFrmMain::pgConvert); });
    connect(files, &TFilesPage::ConvertFileAsked, convert, &TConvertPage::ConvertWithDialog);
    // The type selected on the Settings page, applied or not.
    m_completion->ConvertWithSettings = [convert, settings](const QString& path) {
        convert->ConvertWithSettings(path, settings->SelectedMediaType());
    };
    // The Files page's rows play in the player panel; a finished download is listed there and plays at
    // once when nothing is open.
    connect(files, &TFilesPage::PlayFileAsked, player, &TPlayPanel::PlayFile);
    m_completion->AddFileRow = [fileList](const QString& name, const QString& type, const QString& size,
                                          const QString& folder) {
        fileList->AddFileRow(name, type, size, folder);
    };
    m_completion->PlayFile = [player](const QString& path) { player->PlayFile(path); };
    const auto playerBusy = [fileList] { return !fileList->PlayerFile().isEmpty(); };
    m_completion->PlayerBusy = playerBusy;
    // A download under way is listed on the Files page at once, and can be played as it arrives.
    connect(download, &TDownloadPage::TaskStarted, fileList, &TFileListModel::AddDownloadingRow);
    connect(download, &TDownloadPage::TaskDropped, fileList, &TFileListModel::DropDownloadingRow);
    connect(files, &TFilesPage::PlayDownloadingAsked, download, &TDownloadPage::PlayRunningTask);
    download->PlayerBusy = playerBusy;
    download->PlayGrowingFile = [w](std::shared_ptr<TGrowingFile> file, const QString&) {
        return w->PlayPanel()->PlayGrowingFile(std::move(file));
    };
    // Runs before the task leaves the Download page, which then starts waiting tasks itself.
    connect(download, &TDownloadPage::TaskCompleted, this,
            [this](const QString& path, const QString& title, qint64 size, const QString& saveDir) {
                m_completion->Run({path, title, TDownloadList::SizeText(size), saveDir});
            });
}

void TApplication::startUpdateCheck() {
    QString defaultGetUrl;
    if (!Config.Site.HomePage.isEmpty())
        defaultGetUrl = Config.Site.HomePage + QStringLiteral("/download.html");
    TFrmMain* w = m_window.get();
    m_checkUpdate = new TCheckUpdate(Config.Site.UpdateHost, defaultGetUrl, [w](int build) {
        // Posted: handled later on the main thread, and dropped if the window is gone.
        QMetaObject::invokeMethod(
            w, [w, build] { w->ShowUpdateIcon(build); }, Qt::QueuedConnection);
    });
    m_checkUpdate->start();
}

void TApplication::saveOnClose() {
    m_window->SettingsPage()->Apply();
    WindowMemory::Save(m_window.get(), SettingsStore::ConfigPath(Config.AppDir));
}

QString TApplication::FileListPath() const {
    return Config.AppDir + QStringLiteral("FileList.cfg");
}

void TApplication::stop() {
    TFrmMain& w = *m_window;
    w.SearchPage()->Cancel();  // before anything is saved
    if (m_checkUpdate) {
        // A fetch still waiting for the update host is aborted; the thread then ends at once.
        if (m_checkUpdate->isRunning()) THttpCli::SetProgramClosing(true);
        delete m_checkUpdate;
        m_checkUpdate = nullptr;
        THttpCli::SetProgramClosing(false);
    }
    w.DownloadPage()->StopAllTasks();  // each writes its parts file
    w.DownloadPage()->SaveTasks(Config.AppDir + QStringLiteral("task.cfg"));
    // Conversions cut short are kept for the next start; those that ended meanwhile join the Files list.
    Services.Conversions->StopForExit();
    m_fileList->SaveFileList(FileListPath());
    w.DownloadPage()->FreeTasks();
    delete m_completion;  // a sound still playing is cut short
    m_completion = nullptr;
    delete m_drag;
    m_drag = nullptr;
    // The window goes last: the pages it holds were still in use above.
    m_window.reset();
}

void TApplication::NewDownload(const QString& address) {
    TFrmMain* w = m_window.get();
    TDownloadPage* download = w->DownloadPage();
    TFrmnewdown::NewDownload(
        w, Config, address,
        [download](const TNewDownloadInfo& r) { download->AddTask(r.Url, r.Name, r.Folder); },
        [w] { w->ShowPage(TFrmMain::pgDownload); });
}

void TApplication::ShowNotice(TNoticeKind kind, const QString& file, const QString& text) {
    if (m_drag) m_drag->Notice()->ShowNotice(kind, file, text);
}

void TApplication::ActivateFromRequest(const QString& address) {
    m_window->ShowFromTray();
    if (IsLocalFileRequest(address))
        OpenMediaFile(address);
    else if (!address.isEmpty())
        emit NewDownloadRequested(address);
}

void TApplication::OpenMediaFile(const QString& path) {
    const QFileInfo file(path);
    // Opened again (or listed by a download or a conversion): played, not listed twice.
    const bool listed = m_fileList->IndexOf(file.absoluteFilePath()) >= 0 ||
                        m_fileList->IndexOf(file.canonicalFilePath()) >= 0;
    if (!listed)
        m_fileList->AddFileRow(file.fileName(), file.suffix(), FormatMegabytes(file.size()),
                               IncludeBackslash(file.absolutePath()));
    m_window->ShowPage(TFrmMain::pgFiles);
    m_window->PlayPanel()->PlayFile(file.absoluteFilePath());
}
