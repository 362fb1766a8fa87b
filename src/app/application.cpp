#include "app/application.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStatusBar>
#include <QUrl>

#include "app/main_window.h"
#include "base/app_paths.h"
#include "base/file_utils.h"
#include "convert/ui/convert_page.h"
#include "download/download_list.h"
#include "download/ui/completion_actions.h"
#include "download/ui/completion_notice.h"
#include "download/ui/desktop_notices.h"
#include "download/ui/download_page.h"
#include "download/ui/drop_window.h"
#include "download/ui/new_download_dialog.h"
#include "playback/ff_player.h"
#include "playback/ui/files_page.h"
#include "playback/ui/mpris_service.h"
#include "playback/ui/play_panel.h"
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
      Services{m_downloads.get()},
      m_window(std::make_unique<TFrmMain>(Config, SeenAddresses, Services)) {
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
    w.FilesPage()->LoadFileList(FileListPath(), Config.SaveDir);
    buildDropWindow();
    m_completion = new TCompletionActions(Config, m_drag->Notice());
    connectPages();
    // A later start's address: from the event loop, not from inside the single-instance handler.
    connect(this, &TApplication::NewDownloadRequested, this, &TApplication::NewDownload,
            Qt::QueuedConnection);
    // The command line's address: the dialog opens before the window is first shown.
    if (IsLocalFileRequest(commandLineAddress))
        OpenMediaFile(commandLineAddress);
    else if (!commandLineAddress.isEmpty())
        NewDownload(commandLineAddress);
    if (Config.CheckNew) startUpdateCheck();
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
    TSettingsPage* settings = w->SettingsPage();

    w->SearchPage()->OnAddToDownload = [download](const QString& title, const QString& playUrl) {
        download->AddTaskFromSearch(title, playUrl);
    };
    w->DownloadRowCount = [download] { return download->RunningTaskCount(); };
    w->BeforeClose = [w] { w->PlayPanel()->StopPlayback(); };
    connect(w, &TFrmMain::CloseAccepted, this, &TApplication::saveOnClose);
    // A file that cannot be played is reported where the user looks; nothing waits for an answer.
    connect(w->PlayPanel(), &TPlayPanel::PlayFailed, this,
            [this, w](const QString& path, const QString& text) {
                w->statusBar()->showMessage(text, 15000);
                ShowNotice(TNoticeKind::None, path, QFileInfo(path).fileName() + QLatin1Char('\r') + text);
            });

    convert->SelectedMediaType = [settings] { return settings->SelectedMediaType(); };
    convert->AddFileRow = [files](const QString& name, const QString& type, const QString& size,
                                  const QString& folder) { files->AddFileRow(name, type, size, folder); };
    convert->ShowNotice = [this](TNoticeKind kind, const QString& file, const QString& text) {
        ShowNotice(kind, file, text);
    };
    convert->ShowConvertPage = [w] { w->ShowPage(TFrmMain::pgConvert); };
    files->OnConvertFile = [convert](const QString& path) { convert->ConvertWithDialog(path); };
    m_completion->ConvertWithSettings = [convert](const QString& path) {
        convert->ConvertWithSettings(path);
    };
    // A completed download is listed on the Files page and may play at once, unless the player is busy.
    m_completion->AddFileRow = [files](const QString& name, const QString& type, const QString& size,
                                       const QString& folder) {
        files->AddFileRow(name, type, size, folder);
    };
    m_completion->PlayFile = [w](const QString& path) { w->PlayPanel()->PlayFile(path); };
    const auto playerBusy = [w] { return !w->PlayPanel()->Player()->FileName().isEmpty(); };
    m_completion->PlayerBusy = playerBusy;
    // A download under way is listed on the Files page at once, and can be played as it arrives.
    connect(download, &TDownloadPage::TaskStarted, files, &TFilesPage::AddDownloadingRow);
    connect(download, &TDownloadPage::TaskDropped, files, &TFilesPage::DropDownloadingRow);
    files->OnPlayDownloading = [download](const QString& path) { download->PlayRunningTask(path); };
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
    SeenAddresses.clear();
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
    w.FilesPage()->SaveFileList(FileListPath());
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
    TFilesPage* files = m_window->FilesPage();
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    // Opened again (or listed by a download or a conversion): played, not listed twice.
    bool listed = false;
    for (int i = 0; i < files->RowCount() && !listed; ++i) {
        const TFileRow row = files->RowAt(i);
        listed = QFileInfo(IncludeBackslash(row.SaveDir) + row.FileName).canonicalFilePath() == canonical;
    }
    if (!listed)
        files->AddFileRow(file.fileName(), file.suffix(), FormatMegabytes(file.size()),
                          IncludeBackslash(file.absolutePath()));
    m_window->ShowPage(TFrmMain::pgFiles);
    if (files->OnPlayFile) files->OnPlayFile(file.absoluteFilePath());
}
