#include "convert/ui/convert_page.h"

#include <QAction>
#include <QButtonGroup>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/file_utils.h"
#include "convert/av_probe.h"
#include "convert/conversion_profiles.h"
#include "convert/ffmpeg_vcl.h"
#include "convert/ui/output_options_dialog.h"
#include "media/probe_records.h"
#include "shell/language.h"

namespace {
constexpr int kEndedRole = Qt::UserRole + 2;  // the task's end event has been handled
}

QIcon TConvertPage::StateIcon(int state) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (state) {
        case stConverting: {  // a green arrow to the right
            p.setBrush(QColor(30, 150, 60));
            p.drawRect(QRectF(1, 6, 7, 4));
            const QPointF tip[3] = {{8, 2}, {8, 14}, {15, 8}};
            p.drawPolygon(tip, 3);
            break;
        }
        case stDone:  // a green tick
            p.setPen(QPen(QColor(30, 150, 60), 2.5));
            p.drawPolyline(QPolygonF({{2, 8}, {6, 13}, {14, 3}}));
            break;
        case stPaused:  // two amber bars
            p.setBrush(QColor(220, 150, 20));
            p.drawRect(QRectF(3, 2, 4, 12));
            p.drawRect(QRectF(9, 2, 4, 12));
            break;
        default:
            return {};
    }
    return QIcon(pm);
}

TConvertPage::TConvertPage(const TConfigInfo& cfg, QWidget* parent)
    : QWidget(parent), m_cfg(cfg), m_ffmpeg(new TFFmpegVCL(this)) {
    setObjectName(QStringLiteral("page2"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    lvconvert = new QTreeWidget(splitter);
    lvconvert->setObjectName(QStringLiteral("lvconvert"));
    lvconvert->setRootIsDecorated(false);
    lvconvert->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvconvert->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvconvert->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvconvert->setHeaderLabels({"Input File", "Total Time", "File Size", "Output File", "Progress", "FPS",
                                "Current Time", "File Size"});
    const int widths[] = {100, 80, 70, 100, 70, -1, 80, 70};
    for (int c = 0; c < 8; ++c)
        if (widths[c] > 0) lvconvert->setColumnWidth(c, widths[c]);
    mmlog = new QPlainTextEdit(splitter);
    mmlog->setObjectName(QStringLiteral("mmlog"));
    mmlog->setReadOnly(true);
    mmlog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmlog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    lay->addWidget(splitter);

    auto action = [this](const char* name, const QString& text, void (TConvertPage::*handler)()) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    actPause = action("actPause", QStringLiteral("&Pause"), &TConvertPage::PauseClick);
    actResume = action("actResume", QStringLiteral("Res&ume"), &TConvertPage::ResumeClick);
    actRemove = action("actRemove", QStringLiteral("&Remove"), &TConvertPage::RemoveClick);
    actRemove->setShortcut(QKeySequence(Qt::Key_Delete));
    actRemoveAll = action("actRemoveAll", QStringLiteral("Remove &All"), &TConvertPage::RemoveAllClick);
    actRemoveAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    for (QAction* a : {actRemove, actRemoveAll}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        lvconvert->addAction(a);  // the keys work without opening the menu
    }

    pmconvert = new QMenu(this);
    pmconvert->setObjectName(QStringLiteral("pmconvert"));
    PauseItem = new QAction(pmconvert);
    PauseItem->setObjectName(QStringLiteral("PauseItem"));
    connect(PauseItem, &QAction::triggered, this, [this] {
        if (m_bound) m_bound->trigger();
    });
    pmconvert->addAction(PauseItem);
    // The menu's Resume item stands for actResume, so that it can hide without disabling the command.
    m_resumeItem = new QAction(actResume->text(), pmconvert);
    connect(m_resumeItem, &QAction::triggered, actResume, &QAction::trigger);
    pmconvert->addAction(m_resumeItem);
    pmconvert->addSeparator();
    pmconvert->addAction(actRemove);
    pmconvert->addAction(actRemoveAll);
    bindFirstItem(actPause);
    connect(pmconvert, &QMenu::aboutToShow, this, &TConvertPage::UpdateActions);
    lvconvert->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvconvert, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmconvert->popup(lvconvert->viewport()->mapToGlobal(at)); });
    connect(lvconvert, &QTreeWidget::itemSelectionChanged, this, &TConvertPage::UpdateActions);

    m_idle = new QTimer(this);
    m_idle->setInterval(250);
    connect(m_idle, &QTimer::timeout, this, &TConvertPage::UpdateActions);
    m_idle->start();
    connectComponent();
    UpdateActions();
}

TConvertPage::~TConvertPage() {
    // The workers end before the page's widgets go; their last events are dropped with the page.
    delete m_ffmpeg;
    m_ffmpeg = nullptr;
}

void TConvertPage::connectComponent() {
    // The events come on worker threads while the component holds its lock; the page only posts them
    // here, in order, and never waits for the main thread there (that would deadlock with Busy()).
    connect(
        m_ffmpeg, &TFFmpegVCL::OnLog, this,
        [this](int index, int level, const QString& message) {
            QMetaObject::invokeMethod(
                this, [=, this] { logLine(index, level, message); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(
        m_ffmpeg, &TFFmpegVCL::OnProgress, this,
        [this](int index, int, int fps, int current, float, float, qint64 size, int total) {
            QMetaObject::invokeMethod(
                this, [=, this] { taskProgress(index, fps, current, size, total); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(
        m_ffmpeg, &TFFmpegVCL::OnTerminate, this,
        [this](int index, bool finished, bool failed, const QString& message) {
            if (index < 0) {
                m_runEndPending = true;
                QMetaObject::invokeMethod(
                    this, [this] { runEnded(); }, Qt::QueuedConnection);
                return;
            }
            QMetaObject::invokeMethod(
                this, [=, this] { taskEnded(index, finished, failed, message); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void TConvertPage::Log(const QString& line) {
    mmlog->appendPlainText(line);
}

bool TConvertPage::loadLibraries() {
    if (m_ffmpeg->LibraryLoaded()) return true;
    if (m_ffmpeg->LoadLibraries(m_cfg.AppDir + QStringLiteral("LibAV"))) return true;
    Log(m_ffmpeg->LastError());
    return false;
}

void TConvertPage::ConvertWithSettings(const QString& path) {
    if (!loadLibraries()) return;
    TAVProbe& probe = m_ffmpeg->Probe();
    if (!probe.LoadFile(path)) {
        Log(QStringLiteral("***File load error: ") + probe.LastError());
    } else {
        const int type = SelectedMediaType ? SelectedMediaType() : m_cfg.MediaType;
        const QString key = MediaTypeKey(type);
        const TOutputOptions out = MakeAutoOutputOptions(probe, key, m_cfg.Speed);
        const TInputOptions in = MakeAutoInputOptions(probe, key);
        addTask(in, out, probe);
        probe.Close();
    }
    if (ShowConvertPage) ShowConvertPage();
}

void TConvertPage::ConvertWithDialog(const QString& path) {
    if (m_dialog) {  // one at a time
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    if (!loadLibraries()) return;
    m_ffmpeg->SetLogLevel(TFFmpegVCL::llInfo);
    // Its own probe: an automatic conversion may use the component's while the dialog is open.
    TAVProbe probe;
    if (!probe.LoadFile(path)) {
        Log(QStringLiteral("***File load error: ") + probe.LastError());
        // The user asked from another page (Files): the log alone would go unseen.
        showError(probe.LastError());
        return;
    }
    m_dialog = new TFrmOutPutOptions(window());
    m_dialog->SetProbe(&probe);
    if (!m_cfg.Speed) m_dialog->rgvideoenc->button(3)->setChecked(true);  // "X264"
    const int result = m_dialog->exec();
    QString error;
    if (result == QDialog::Accepted && m_dialog)
        error = addTask(m_dialog->GetDialogInputOptions(), m_dialog->GetDialogOutputOptions(), probe);
    delete m_dialog;
    probe.Close();
    if (!error.isEmpty()) showError(error);
}

void TConvertPage::showError(const QString& text) {
    // Not modal: the queue's next events keep coming while the message is read.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Zenbrook"), text, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("ConvertError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TConvertPage::AddConvertTask(const TInputOptions& input, const TOutputOptions& output) {
    addTask(input, output, m_ffmpeg->Probe());
}

QString TConvertPage::addTask(const TInputOptions& input, const TOutputOptions& output,
                              const TCustomAVProbe& probe) {
    const int index = m_ffmpeg->AddInputFile(input.FileName, &input);
    if (index < 0) {
        const QString error = m_ffmpeg->LastError();
        Log(QString());
        Log(QStringLiteral("***File open error: ") + error);
        Log(QString());
        return error;
    }
    if (!m_ffmpeg->AddOutputFile(index, output.FileName, &output)) {
        const QString error = m_ffmpeg->LastError();
        m_ffmpeg->RemoveTask(index);
        Log(QString());
        Log(QStringLiteral("***Cannot do convert, error: ") + error);
        Log(QString());
        return error;
    }
    TProbeFormatInfo format;
    probe.GetFormatInfo(format);
    auto* item = new QTreeWidgetItem(lvconvert);
    item->setText(colInput, QFileInfo(input.FileName).fileName());
    item->setText(colTotalTime,
                  format.Duration > 0 ? QString::number(format.Duration / 1000000) : QStringLiteral("N/A"));
    item->setText(colFileSize, QString::number(probe.GetFileSize()));
    item->setText(colOutput, QFileInfo(output.FileName).fileName());
    Log(QString());
    Log(QStringLiteral("***File has been added to convert list."));
    Log(QString());
    // A run that has ended but whose end the page has not handled yet starts this task from there.
    if (!m_ffmpeg->Busy() && !m_runEndPending) m_ffmpeg->StartConvert(1);
    return QString();
}

void TConvertPage::setRowState(int row, int state) {
    QTreeWidgetItem* item = lvconvert->topLevelItem(row);
    if (!item) return;
    item->setData(0, StateRole, state);
    item->setIcon(0, StateIcon(state));
}

void TConvertPage::logLine(int index, int level, const QString& message) {
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    Log(QStringLiteral("#%1.%2: %3").arg(index).arg(level).arg(text));
}

void TConvertPage::taskProgress(int index, int fps, int currentMs, qint64 size, int totalMs) {
    QTreeWidgetItem* item = lvconvert->topLevelItem(index);
    if (!item) return;
    if (item->data(0, StateRole).toInt() != stPaused) setRowState(index, stConverting);
    item->setText(colProgress, totalMs <= 0 ? QStringLiteral("N/A")
                                            : QString::number(qint64(currentMs) * 100 / totalMs) + '%');
    if (fps > 0) item->setText(colFPS, QString::number(fps));
    item->setText(colCurrentTime, QString::number(currentMs / 1000));
    item->setText(colCurrentSize, QString::number(size));
}

void TConvertPage::taskEnded(int index, bool finished, bool failed, const QString& message) {
    QTreeWidgetItem* item = lvconvert->topLevelItem(index);
    if (item) item->setData(0, kEndedRole, true);
    if (finished && !failed) {
        if (item) {
            item->setText(colProgress, QStringLiteral("100%"));
            setRowState(index, stDone);
        }
        ConversionFinished(index);
    } else if (failed) {
        if (item) item->setIcon(0, QIcon());  // no longer converting
        showError(message);
    }
}

void TConvertPage::runEnded() {
    m_runEndPending = false;
    // Ended tasks stay listed, with the log, until the user removes them. Tasks queued after the run
    // ended but before this handler ran start now (the queue passes over the ended ones).
    bool waiting = false;
    for (int row = lvconvert->topLevelItemCount() - 1; row >= 0; --row) {
        if (lvconvert->topLevelItem(row)->data(0, kEndedRole).toBool()) continue;
        waiting = true;
        break;
    }
    if (waiting && !m_ffmpeg->Busy()) m_ffmpeg->StartConvert(1);
    if (m_bound == actResume) bindFirstItem(actPause);
    UpdateActions();
}

void TConvertPage::ConversionFinished(int index) {
    if (index < 0) return;
    const QString input = m_ffmpeg->GetInputOptions(index).FileName;
    const QString output = m_ffmpeg->GetOutputOptions(index).FileName;
    if (output.isEmpty()) return;
    const QFileInfo out(output);
    if (AddFileRow)
        AddFileRow(out.fileName(), out.suffix(), FormatMegabytes(FileSizeOf(output)),
                   IncludeBackslash(out.absolutePath()));
    const QString text = QFileInfo(input).fileName() + QLatin1Char('\r') +
                         LangText(QStringLiteral("Message"), QStringLiteral("ConverTo"),
                                  QStringLiteral("has been converted to")) +
                         QLatin1Char(' ') + QLatin1Char('\r') + out.fileName();
    if (ShowNotice) ShowNotice(TNoticeKind::Play, output, text);
}

void TConvertPage::bindFirstItem(QAction* action) {
    m_bound = action;
    PauseItem->setText(action->text());
    PauseItem->setEnabled(action->isEnabled());
    // While the first item resumes, the menu's own Resume item would say the same thing twice.
    if (m_resumeItem) m_resumeItem->setVisible(action != actResume);
}

void TConvertPage::PauseClick() {
    m_ffmpeg->Pause();
    setRowState(m_ffmpeg->CurrentIndex() - 1, stPaused);  // the task started last
    bindFirstItem(actResume);
}

void TConvertPage::ResumeClick() {
    m_ffmpeg->Resume();
    setRowState(m_ffmpeg->CurrentIndex() - 1, stConverting);
    bindFirstItem(actPause);
}

void TConvertPage::RemoveClick() {
    if (m_ffmpeg->Busy()) return;
    QList<int> rows;
    for (QTreeWidgetItem* item : lvconvert->selectedItems()) rows << lvconvert->indexOfTopLevelItem(item);
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        m_ffmpeg->RemoveTask(row);
        delete lvconvert->topLevelItem(row);
    }
    UpdateActions();
}

void TConvertPage::RemoveAllClick() {
    if (m_ffmpeg->Busy()) return;
    m_ffmpeg->ClearTasks();
    lvconvert->clear();
    mmlog->clear();
    UpdateActions();
}

void TConvertPage::UpdateActions() {
    const bool busy = m_ffmpeg->Busy();
    actPause->setEnabled(busy);
    actResume->setEnabled(busy);
    const bool selected = !lvconvert->selectedItems().isEmpty();
    actRemove->setEnabled(!busy && selected);
    actRemoveAll->setEnabled(!busy && selected);
    if (m_bound) PauseItem->setEnabled(m_bound->isEnabled());
    if (m_resumeItem) m_resumeItem->setEnabled(actResume->isEnabled());
}

TFrmOutPutOptions* TConvertPage::Dialog() const {
    return m_dialog.data();
}
