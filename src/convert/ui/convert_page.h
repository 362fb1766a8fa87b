#pragma once

#include <QPointer>
#include <QWidget>

#include "shell/notice_kind.h"

#include "convert/conversion_list.h"
#include "convert/convert_options.h"
#include "shell/config_info.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTreeView;
class TConversionQueue;
class TFrmOutPutOptions;

// The Convert page: the program's conversion queue, one row per task, with the log under it and a menu
// to pause, resume and remove. Files come from the automatic conversion after a download
// (ConvertWithSettings) and from the output-options dialog (ConvertWithDialog); a finished conversion
// joins the Files list and pops up a notice. Ended tasks stay listed until removed; failures show in a
// box that does not block the queue.
class TConvertPage : public QWidget {
    Q_OBJECT
public:
    enum TColumn {
        colInput = TConversionList::colInput,
        colTotalTime = TConversionList::colTotalTime,
        colFileSize = TConversionList::colFileSize,
        colOutput = TConversionList::colOutput,
        colProgress = TConversionList::colProgress,
        colFPS = TConversionList::colFPS,
        colCurrentTime = TConversionList::colCurrentTime,
        colCurrentSize = TConversionList::colCurrentSize
    };
    // Row states (the icon each row shows): converting, done, paused.
    enum {
        stConverting = TConversionList::stConverting,
        stDone = TConversionList::stDone,
        stPaused = TConversionList::stPaused
    };
    static constexpr int StateRole = TConversionList::StateRole;

    // cfg: the settings record (Speed, MediaType); queue: the program's conversion queue. Both must
    // outlive the page.
    TConvertPage(const TConfigInfo& cfg, TConversionQueue& queue, QWidget* parent = nullptr);
    ~TConvertPage() override;

    // Converts one file with the Settings page's choices: the media type `mediaType` (the setting's
    // when negative) and Speed.
    void ConvertWithSettings(const QString& path, int mediaType = -1);
    // Opens the output-options dialog for the file and queues it on OK.
    void ConvertWithDialog(const QString& path);
    // Queues one task and adds its row.
    void AddConvertTask(const TInputOptions& input, const TOutputOptions& output);
    // What follows a finished conversion: the Files row and the notice.
    void ConversionFinished(const QString& input, const QString& output);

    // The menu's commands.
    void PauseClick();
    void ResumeClick();
    void RemoveClick();
    void RemoveAllClick();
    // Enables the commands for the queue's state and the selection.
    void UpdateActions();

    // Appends a line to the log memo.
    void Log(const QString& line);

    TConversionQueue& Queue() const { return m_queue; }
    // The open output-options dialog, or null.
    TFrmOutPutOptions* Dialog() const;

    QTreeView* lvconvert;
    QPlainTextEdit* mmlog;
    QSplitter* splitter;
    QMenu* pmconvert;
    QAction* PauseItem;  // the menu's first item: shows "&Pause" or "Res&ume"
    QAction *actPause, *actResume, *actRemove, *actRemoveAll;

    static QIcon StateIcon(int state);

signals:
    // A conversion's output is ready for the Files list: name, type (extension), size text, folder.
    void OutputReady(const QString& fileName, const QString& typeText, const QString& sizeText,
                     const QString& folder);
    // The completion notice for a finished conversion.
    void NoticeRequested(TNoticeKind kind, const QString& file, const QString& text);
    // The page wants to be shown (a file was queued for conversion).
    void ShowRequested();

private:
    QAction* m_resumeItem = nullptr;  // the menu's entry for actResume
    // A warning box over the window that does not block the queue.
    void showError(const QString& text);
    void bindFirstItem(QAction* action);
    QList<int> selectedRows() const;

    const TConfigInfo& m_cfg;
    TConversionQueue& m_queue;
    QPointer<TFrmOutPutOptions> m_dialog;
    QAction* m_bound = nullptr;  // the action the first menu item stands for
};
