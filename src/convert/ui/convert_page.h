#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>

#include "shell/notice_kind.h"

#include "convert/convert_options.h"
#include "shell/config_info.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TCustomAVProbe;
class TFFmpegVCL;
class TFrmOutPutOptions;

// The Convert page: the conversion queue of the program's one conversion component, one row per task,
// with the log under it and a menu to pause, resume and remove. Files come from the automatic conversion
// after a download (ConvertWithSettings) and from the output-options dialog (ConvertWithDialog); a
// finished conversion joins the Files list and pops up a notice. Ended tasks stay listed until removed;
// failures show in a box that does not block the queue.
class TConvertPage : public QWidget {
    Q_OBJECT
public:
    enum TColumn {
        colInput = 0,
        colTotalTime,
        colFileSize,
        colOutput,
        colProgress,
        colFPS,
        colCurrentTime,
        colCurrentSize
    };
    // Row states (the icon each row shows): converting, done, paused.
    enum { stConverting = 1, stDone = 5, stPaused = 6 };
    static constexpr int StateRole = Qt::UserRole + 1;

    // cfg: the settings record (Speed, AppDir); it must outlive the page.
    explicit TConvertPage(const TConfigInfo& cfg, QWidget* parent = nullptr);
    ~TConvertPage() override;

    // Converts one file with the Settings page's choices (media type and Speed).
    void ConvertWithSettings(const QString& path);
    // Opens the output-options dialog for the file and queues it on OK.
    void ConvertWithDialog(const QString& path);
    // Queues one task (its input probed by the component's probe) and adds its row.
    void AddConvertTask(const TInputOptions& input, const TOutputOptions& output);
    // What follows a finished conversion of task index: the Files row and the notice.
    void ConversionFinished(int index);

    // The menu's commands.
    void PauseClick();
    void ResumeClick();
    void RemoveClick();
    void RemoveAllClick();
    // Enables the commands for the queue's state and the selection (also run on a short timer).
    void UpdateActions();

    // Appends a line to the log memo.
    void Log(const QString& line);

    TFFmpegVCL* FFmpeg() const { return m_ffmpeg; }
    // The open output-options dialog, or null.
    TFrmOutPutOptions* Dialog() const;

    // Filled by the main window: the media type selected on the Settings page (default: the setting),
    // the Files list, the completion notice and showing this page.
    std::function<int()> SelectedMediaType;
    std::function<void(const QString& fileName, const QString& typeText, const QString& sizeText,
                       const QString& folder)>
        AddFileRow;
    std::function<void(TNoticeKind kind, const QString& file, const QString& text)> ShowNotice;
    std::function<void()> ShowConvertPage;

    QTreeWidget* lvconvert;
    QPlainTextEdit* mmlog;
    QSplitter* splitter;
    QMenu* pmconvert;
    QAction* PauseItem;  // the menu's first item: shows "&Pause" or "Res&ume"
    QAction *actPause, *actResume, *actRemove, *actRemoveAll;

    static QIcon StateIcon(int state);

private:
    QAction* m_resumeItem = nullptr;  // the menu's entry for actResume
    bool loadLibraries();
    // Queues the task and adds its row; the failure's text (also logged), or empty.
    QString addTask(const TInputOptions& input, const TOutputOptions& output, const TCustomAVProbe& probe);
    // A warning box over the window that does not block the queue.
    void showError(const QString& text);
    void setRowState(int row, int state);
    void bindFirstItem(QAction* action);
    void connectComponent();
    void taskProgress(int index, int fps, int currentMs, qint64 size, int totalMs);
    void taskEnded(int index, bool finished, bool failed, const QString& message);
    void runEnded();
    void logLine(int index, int level, const QString& message);

    const TConfigInfo& m_cfg;
    TFFmpegVCL* m_ffmpeg;
    QPointer<TFrmOutPutOptions> m_dialog;
    QAction* m_bound = nullptr;  // the action the first menu item stands for
    QTimer* m_idle;
    // Set on the worker when the queue's run ends, cleared when the page has handled that end.
    std::atomic<bool> m_runEndPending{false};
};
