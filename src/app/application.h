#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/app_services.h"
#include "shell/config_info.h"
#include "shell/notice_kind.h"

class TCheckUpdate;
class TCompletionActions;
class TDownloadList;
class TFrmDrag;
class TFileListModel;
class TFrmMain;

// The GUI program's objects and how they work together: the settings record, the main window with its
// pages, the drop window with the completion notice, what runs when a download completes, the desktop's
// notices and media keys, and the update check. Construction is the program's start (settings, window
// layout, file list and language are read, the pages connected); destruction is its stop (running work
// ends, tasks and the file list are saved). The pages know nothing of each other: every link between
// them is made here.
class TApplication : public QObject {
    Q_OBJECT
public:
    // commandLineAddress: opens the New Download dialog for it (or plays it, when it is a local file)
    // before the window is first shown. The program's start (TProgramStart) passes none: it does this
    // itself once the hand-overs and termination signals are connected.
    explicit TApplication(const QString& commandLineAddress = {}, QObject* parent = nullptr);
    ~TApplication() override;

    // Declared before the window, which is made with references to them.
    TConfigInfo Config;

private:
    std::unique_ptr<TDownloadList> m_downloads;  // made before the services that hand it out

public:
    TAppServices Services;

    TFrmMain& Window() const { return *m_window; }
    // The drop window (it also hosts the completion notice).
    TFrmDrag* DropWindow() const { return m_drag; }
    // What runs when a download completes (the Convert page fills its ConvertWithSettings).
    TCompletionActions* CompletionActions() const { return m_completion; }
    // AppDir + "FileList.cfg".
    QString FileListPath() const;

    // Opens the New Download dialog for address (fills it when it is open already); its "Download" adds
    // the task to the Download page, which is then shown.
    void NewDownload(const QString& address);
    // Pops up the completion notice: Convert offers "Convert", Play "Play".
    void ShowNotice(TNoticeKind kind, const QString& file, const QString& text);
    // A later start of the program asked for this instance; address may be empty, an address to
    // download, or the absolute path of a local file to open (CommandLineTarget).
    void ActivateFromRequest(const QString& address);
    // Opens a local media file from outside (command line, file manager): it is listed on the Files page,
    // once, and played.
    void OpenMediaFile(const QString& path);

signals:
    // An address reached the program from outside (command line of a later start) to be downloaded.
    void NewDownloadRequested(const QString& address);

private:
    void start(const QString& commandLineAddress);
    void buildDropWindow();
    void connectPages();
    void startUpdateCheck();
    // The close was allowed: whatever the Settings page shows is kept, and the window's place.
    void saveOnClose();
    void stop();

    // Made before the window, whose pages show it, and gone after it.
    std::unique_ptr<TFileListModel> m_fileList;
    std::unique_ptr<TFrmMain> m_window;
    TFrmDrag* m_drag = nullptr;
    TCompletionActions* m_completion = nullptr;
    TCheckUpdate* m_checkUpdate = nullptr;
};
