/*
 * Builds the conversion page: a tree view over the queue's model, with a state icon drawn in the
 * first column, above a read-only log, plus pause, resume and remove commands in a context menu.
 * Tasks enter the queue in two ways: from a probe of the file with automatic options, or from the
 * output-options dialog. The commands' enabled state is worked out again from the queue's busy
 * flag and the selection whenever the queue signals a state change, rows are removed, the model
 * resets, the selection changes or the menu opens. The menu's first item mirrors whichever of
 * pause or resume is bound to it. Queue events become log lines, notices and non-modal error
 * boxes.
 */
#include "convert/ui/convert_page.h"

#include <QAction>
#include <QButtonGroup>
#include <QFileInfo>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "base/file_utils.h"
#include "convert/av_probe.h"
#include "convert/conversion_profiles.h"
#include "convert/conversion_queue.h"
#include "convert/ui/output_options_dialog.h"
#include "media/probe_records.h"
#include "shell/language.h"

namespace {
// The queue's rows with their state drawn as the first column's icon.
class TStateIconModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the first column's decoration changes. Other roles and columns pass through from the
    // queue's model unchanged.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole && index.column() == 0) {
            const QIcon icon = TConvertPage::StateIcon(index.data(TConversionList::StateRole).toInt());
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        return QIdentityProxyModel::data(index, role);
    }
};
}  // namespace

// Draws the icon on a transparent 16x16 pixmap. States other than converting, done and paused
// return a null icon, which the proxy turns into no decoration at all.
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

TConvertPage::TConvertPage(const TConfigInfo& cfg, TConversionQueue& queue, QWidget* parent)
    : QWidget(parent), m_cfg(cfg), m_queue(queue) {
    setObjectName(QStringLiteral("page2"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    lvconvert = new QTreeView(splitter);
    lvconvert->setObjectName(QStringLiteral("lvconvert"));
    lvconvert->setRootIsDecorated(false);
    lvconvert->setUniformRowHeights(true);
    lvconvert->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvconvert->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvconvert->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* icons = new TStateIconModel(this);
    icons->setSourceModel(m_queue.Model());
    lvconvert->setModel(icons);
    // A value of -1 leaves the sixth column at the view's default width. The loop sets widths for
    // the first eight columns.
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

    // Makes an action owned by the page, named so it can be found by object name, whose trigger
    // calls the given member.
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
    // WidgetWithChildrenShortcut makes Delete and Ctrl+Delete act only while focus is in the list
    // or its children.
    for (QAction* a : {actRemove, actRemoveAll}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        lvconvert->addAction(a);  // the keys work without opening the menu
    }

    pmconvert = new QMenu(this);
    pmconvert->setObjectName(QStringLiteral("pmconvert"));
    PauseItem = new QAction(pmconvert);
    PauseItem->setObjectName(QStringLiteral("PauseItem"));
    // PauseItem has no command of its own. It triggers whichever action bindFirstItem last bound,
    // pause or resume.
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
    connect(lvconvert->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TConvertPage::UpdateActions);
    // The commands follow the queue's state as it changes; nothing polls.
    connect(&m_queue, &TConversionQueue::StateChanged, this, [this] {
        // When the queue stops being paused some other way, the first item goes back to Pause.
        if (!m_queue.Paused() && m_bound == actResume) bindFirstItem(actPause);
        UpdateActions();
    });
    connect(m_queue.Model(), &QAbstractItemModel::rowsRemoved, this, &TConvertPage::UpdateActions);
    connect(m_queue.Model(), &QAbstractItemModel::modelReset, this, &TConvertPage::UpdateActions);
    connect(&m_queue, &TConversionQueue::LogLine, this, &TConvertPage::Log);
    connect(&m_queue, &TConversionQueue::TaskFinished, this, &TConvertPage::ConversionFinished);
    connect(&m_queue, &TConversionQueue::TaskFailed, this, &TConvertPage::showError);
    UpdateActions();
}

TConvertPage::~TConvertPage() = default;

void TConvertPage::Log(const QString& line) {
    mmlog->appendPlainText(line);
}

void TConvertPage::ConvertWithSettings(const QString& path, int mediaType) {
    // Nothing is added when the libraries fail to load. A failed probe is only logged, yet the
    // page is still asked to show.
    if (!m_queue.LoadLibraries()) return;
    TAVProbe& probe = m_queue.Component().Probe();
    if (!probe.LoadFile(path)) {
        Log(QStringLiteral("***File load error: ") + probe.LastError());
    } else {
        // A negative mediaType falls back to the configured media type.
        const QString key = MediaTypeKey(mediaType < 0 ? m_cfg.MediaType : mediaType);
        const TOutputOptions out = MakeAutoOutputOptions(probe, key, m_cfg.Speed);
        const TInputOptions in = MakeAutoInputOptions(probe, key);
        // Both option sets are built from the open probe, so it is closed only after both exist.
        probe.Close();
        m_queue.AddTask(in, out);
    }
    emit ShowRequested();
}

void TConvertPage::ConvertWithDialog(const QString& path) {
    // A second request while the dialog is open only brings the existing dialog forward.
    if (m_dialog) {  // one at a time
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    if (!m_queue.LoadLibraries()) return;
    m_queue.Component().SetLogLevel(TFFmpegVCL::llInfo);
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
    // exec runs a nested event loop, so queue events and other requests are handled while the
    // dialog is open. m_dialog is checked again because it may be null afterwards.
    const int result = m_dialog->exec();
    QString error;
    if (result == QDialog::Accepted && m_dialog)
        error = m_queue.AddTask(m_dialog->GetDialogInputOptions(), m_dialog->GetDialogOutputOptions());
    // m_dialog is a guarded pointer, so after the delete it reads null and the next request opens
    // a new dialog.
    delete m_dialog;
    probe.Close();
    if (!error.isEmpty()) showError(error);
}

void TConvertPage::showError(const QString& text) {
    // Not modal: the queue's next events keep coming while the message is read.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Zenbrook"), text, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("ConvertError"));
    // The box deletes itself when it is closed. open() makes it window-modal to the page's window
    // without blocking the caller.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TConvertPage::AddConvertTask(const TInputOptions& input, const TOutputOptions& output) {
    m_queue.AddTask(input, output);
}

void TConvertPage::ConversionFinished(const QString& input, const QString& output) {
    // A finished task with no output name reports nothing.
    if (output.isEmpty()) return;
    const QFileInfo out(output);
    emit OutputReady(out.fileName(), out.suffix(), FormatMegabytes(FileSizeOf(output)),
                     IncludeBackslash(out.absolutePath()));
    // The notice text uses '\r' to break between the input name, the translated phrase and the
    // output name.
    const QString text = QFileInfo(input).fileName() + QLatin1Char('\r') +
                         LangText(QStringLiteral("Message"), QStringLiteral("ConverTo"),
                                  QStringLiteral("has been converted to")) +
                         QLatin1Char(' ') + QLatin1Char('\r') + out.fileName();
    emit NoticeRequested(TNoticeKind::Play, output, text);
}

// Along with the text, the first item copies the action's enabled state at binding time.
// UpdateActions keeps that state in step afterwards.
void TConvertPage::bindFirstItem(QAction* action) {
    m_bound = action;
    PauseItem->setText(action->text());
    PauseItem->setEnabled(action->isEnabled());
    // While the first item resumes, the menu's own Resume item would say the same thing twice.
    if (m_resumeItem) m_resumeItem->setVisible(action != actResume);
}

void TConvertPage::PauseClick() {
    m_queue.Pause();
    bindFirstItem(actResume);
}

void TConvertPage::ResumeClick() {
    m_queue.Resume();
    bindFirstItem(actPause);
}

QList<int> TConvertPage::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& i : lvconvert->selectionModel()->selectedRows()) rows << i.row();
    return rows;
}

void TConvertPage::RemoveClick() {
    m_queue.RemoveRows(selectedRows());
    UpdateActions();
}

void TConvertPage::RemoveAllClick() {
    // The command is ignored while the queue is busy, even when it comes from the shortcut.
    // Clearing the tasks also empties the log.
    if (m_queue.Busy()) return;
    m_queue.Clear();
    mmlog->clear();
    UpdateActions();
}

// Pause and resume are both enabled exactly while the queue is busy. Remove All, like Remove,
// needs a selection even though it clears every row.
void TConvertPage::UpdateActions() {
    const bool busy = m_queue.Busy();
    actPause->setEnabled(busy);
    actResume->setEnabled(busy);
    const bool selected = lvconvert->selectionModel()->hasSelection();
    actRemove->setEnabled(!busy && selected);
    actRemoveAll->setEnabled(!busy && selected);
    if (m_bound) PauseItem->setEnabled(m_bound->isEnabled());
    if (m_resumeItem) m_resumeItem->setEnabled(actResume->isEnabled());
}

TFrmOutPutOptions* TConvertPage::Dialog() const {
    return m_dialog.data();
}
