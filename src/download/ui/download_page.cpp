/*
 * Builds the Download page: a tree view over a TDownSortModel that wraps the shared TDownloadList,
 * plus a pop-up menu whose actions pass the selected row, or every row in the order shown, to the
 * list. Rows are sorted only when a column title is clicked. The list's RowChanged signal drives
 * FollowTask. FollowTask records in m_listed the rows announced with TaskStarted, and TaskDropped
 * announces those rows again when they fail or are removed. With "Play while downloading" set,
 * FollowTask also starts playback once per row (m_autoPlayed), but only when the player is idle
 * and enough of the file is present. Nothing plays until the owner fills in PlayGrowingFile.
 */
#include "download/ui/download_page.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <QVBoxLayout>
#include <algorithm>

#include "download/download_job.h"
#include "download/download_list.h"
#include "download/mp4_index.h"
#include "download/ui/down_sort_model.h"
#include "download/ui/frm_info.h"
#include "shell/language.h"

namespace {

// The Progress cell as a bar with the cell's text on it.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Cells without a PercentRole value, for example a row that has no percentage yet, are painted
    // the default way.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant v = index.data(TDownloadList::PercentRole);
        if (!v.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(1, 2, -1, -2);
        bar.minimum = 0;
        bar.maximum = 1000;
        // The percentage is scaled to tenths for a 0..1000 bar: 45.67 gives 456, and anything
        // below 0 or above 100 is clamped to the ends.
        bar.progress = qBound(0, int(v.toDouble() * 10.0), 1000);
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        bar.state = option.state | QStyle::State_Horizontal;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // The highlight is filled before the bar is drawn, so a selected row's Progress cell keeps
        // the selection colour around the bar.
        if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }
};

}  // namespace

QIcon TDownloadPage::StateIcon(int index) {
    return TDownSortModel::StateIcon(index);
}

TDownloadPage::TDownloadPage(TDownloadList* list, const TConfigInfo* config, QWidget* parent)
    : QWidget(parent), m_list(list), m_config(config) {
    setObjectName(QStringLiteral("tsDownload"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new TDownSortModel(this);
    m_view->setSourceModel(m_list);
    lvdown = new QTreeView(this);
    lvdown->setModel(m_view);
    lvdown->setUniformRowHeights(true);
    lvdown->setObjectName(QStringLiteral("lvdown"));
    lvdown->setRootIsDecorated(false);
    lvdown->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvdown->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvdown->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each column is at least as wide as its usual content ("654.71 KB/Sec"), and never narrower than before.
    const int widths[] = {150, 110, 80, 80, 90, 80, 150};
    static const char* const usual[] = {"A video title of a usual length.flv",
                                        "A video title of a usual length",
                                        "1234.56 MB",
                                        "100.00%",
                                        "654.71 KB/Sec",
                                        "00:00:00",
                                        "/home/someone/Videos/"};
    const QFontMetrics text(lvdown->font()), header(lvdown->header()->font());
    // Each of the 7 columns takes the largest of three widths: its fixed minimum, the sample text
    // plus 16 pixels, and its header title in the header font plus 32 pixels. Both arrays hold 7
    // entries, one per column index.
    for (int i = 0; i < 7; ++i)
        lvdown->setColumnWidth(
            i, std::max({widths[i], text.horizontalAdvance(QLatin1String(usual[i])) + 16,
                         header.horizontalAdvance(m_list->headerData(i, Qt::Horizontal).toString()) + 32}));
    // The delegate is parented to the view, which frees it.
    lvdown->setItemDelegateForColumn(TDownRow::colProgress, new TProgressDelegate(lvdown));
    lvdown->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(lvdown);
    // Rows keep their order until a column title is clicked.
    lvdown->setSortingEnabled(false);
    lvdown->header()->setSectionsClickable(true);
    // The sort indicator appears only after the first click, and it then shows the order the model
    // has just used.
    connect(lvdown->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_view->SortByColumn(column);
        lvdown->header()->setSortIndicatorShown(true);
        lvdown->header()->setSortIndicator(column, m_view->LastOrder());
    });

    pmdown = new QMenu(this);
    pmdown->setObjectName(QStringLiteral("pmdown"));
    auto add = [this](const char* name, const QString& caption) {
        QAction* a = pmdown->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    actPlay = add("Play1", QStringLiteral("&Play"));
    pmdown->addSeparator();
    actStart = add("Start1", QStringLiteral("&Start"));
    actStartAll = add("StartAll1", QStringLiteral("Start &All"));
    pmdown->addSeparator();
    actStop = add("Stop1", QStringLiteral("S&top"));
    actStopAll = add("StopAll1", QStringLiteral("Stop &All"));
    pmdown->addSeparator();
    actDelete = add("Delete1", QStringLiteral("&Delete"));
    actDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    actDeleteAll = add("DeleteAll1", QStringLiteral("Delete All"));
    actDeleteAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    pmdown->addSeparator();
    actTaskInfo = add("TaskInfo1", QStringLiteral("Task &Info..."));
    // Delete and Delete All are also added to the page itself, so their keys work while focus is
    // anywhere in the page and not only while the menu is open.
    for (QAction* a : {actDelete, actDeleteAll}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    connect(lvdown, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmdown->popup(lvdown->viewport()->mapToGlobal(pos)); });
    // Start, Stop and Delete receive SelectedRow, which is null when nothing is selected; Start
    // All and Delete All receive the rows in the order the list shows them.
    connect(actStart, &QAction::triggered, this, [this] { m_list->StartTask(SelectedRow()); });
    connect(actStartAll, &QAction::triggered, this, [this] { m_list->StartAll(RowsInOrder()); });
    connect(actStop, &QAction::triggered, this, [this] { m_list->StopTask(SelectedRow()); });
    connect(actStopAll, &QAction::triggered, this, [this] { m_list->StopAll(); });
    connect(actDelete, &QAction::triggered, this, [this] { m_list->DeleteTask(SelectedRow()); });
    connect(actDeleteAll, &QAction::triggered, this, [this] { m_list->DeleteAll(RowsInOrder()); });
    connect(actTaskInfo, &QAction::triggered, this, &TDownloadPage::ShowTaskInfo);
    connect(actPlay, &QAction::triggered, this, [this] { PlayTask(SelectedRow()); });
    // Whether Play is enabled is worked out again each time just before the menu opens, because
    // task states change while it is closed.
    connect(pmdown, &QMenu::aboutToShow, this, [this] { actPlay->setEnabled(CanPlay(SelectedRow())); });

    m_info = new TFrmInfo(this);
    connect(m_list, &TDownloadList::RowChanged, this, &TDownloadPage::RowChanged);
    connect(m_list, &TDownloadList::RowRemoved, this, &TDownloadPage::RowRemoved);
    // A signal-to-signal connection: the list's TaskCompleted is sent on as the page's own
    // TaskCompleted with the same arguments.
    connect(m_list, &TDownloadList::TaskCompleted, this, &TDownloadPage::TaskCompleted);
}

TDownloadPage::~TDownloadPage() = default;

int TDownloadPage::RowCount() const {
    return m_list->RowCount();
}

int TDownloadPage::RunningTaskCount() const {
    return m_list->RunningOrWaitingCount();
}

bool TDownloadPage::AddTaskFromSearch(const QString& title, const QString& playUrl) {
    if (playUrl.isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("No play URL."));
        return false;
    }
    return m_list->AddTaskFromSearch(title, playUrl);
}

bool TDownloadPage::AddTask(const QString& url, const QString& name, const QString& folder) {
    if (url.isEmpty()) {
        QMessageBox::information(this, windowTitle(),
                                 LangText(QStringLiteral("Message"), QStringLiteral("InvalidURL"),
                                          QStringLiteral("Invalid play URL!")));
        return false;
    }
    return m_list->AddTaskFromDialog(url, name, folder) != nullptr;
}

TDamagedFile TDownloadPage::RestoreTasks(const QString& taskFile) {
    return m_list->RestoreTaskFile(taskFile);
}

void TDownloadPage::StopAllTasks() {
    m_list->StopAllActive();
}

void TDownloadPage::SaveTasks(const QString& taskFile) {
    m_list->SaveTaskFile(taskFile);
}

void TDownloadPage::FreeTasks() {
    m_list->DestroyAll();
}

TDownRow* TDownloadPage::ShownRow(int i) const {
    // The row pointer travels in RowRole as a void pointer; an index past the end is invalid, so
    // its data is empty and the result is null.
    return static_cast<TDownRow*>(m_view->index(i, 0).data(TDownloadList::RowRole).value<void*>());
}

QString TDownloadPage::CellText(int i, int column) const {
    return m_view->index(i, column).data().toString();
}

void TDownloadPage::SelectRow(int i) {
    lvdown->setCurrentIndex(m_view->index(i, 0));
}

QList<TDownRow*> TDownloadPage::RowsInOrder() const {
    QList<TDownRow*> rows;
    rows.reserve(m_view->rowCount());
    // The places follow the sorted view, not the list's own storage order.
    for (int i = 0; i < m_view->rowCount(); ++i) rows << ShownRow(i);
    return rows;
}

TDownRow* TDownloadPage::SelectedRow() const {
    QModelIndex current = lvdown->currentIndex();
    // The current index may sit on a row that is not selected, for example after a Ctrl+click
    // deselects it; the first selected row is then used instead, and null is returned when none is
    // selected.
    if (!current.isValid() || !lvdown->selectionModel()->isRowSelected(current.row(), {})) {
        const QModelIndexList selected = lvdown->selectionModel()->selectedRows();
        current = selected.isEmpty() ? QModelIndex() : selected.first();
    }
    return current.isValid() ? ShownRow(current.row()) : nullptr;
}

void TDownloadPage::ShowTaskInfo() {
    TDownRow* row = SelectedRow();
    // Does nothing when no row is selected or the row has no job.
    if (!row || !row->Job) return;
    m_info->ShowLog(*row->Job->Info.Log);
}

void TDownloadPage::RowChanged(TDownRow* row) {
    FollowTask(row);
}

void TDownloadPage::RowRemoved(TDownRow* row) {
    // The pointer leaves both sets, so a later row that happens to get the same address starts
    // fresh. TaskDropped is sent only for a row that TaskStarted announced.
    m_autoPlayed.remove(row);
    if (m_listed.contains(row)) {
        const auto [name, folder] = m_listed.take(row);
        emit TaskDropped(name, folder);
    }
}

bool TDownloadPage::CanPlay(const TDownRow* row) const {
    // A row can play only while its job is downloading and its growing file exists and is running.
    if (!row || !row->Job || row->Job->State() != TTaskState::Downloading) return false;
    const std::shared_ptr<TGrowingFile> file = row->Job->GrowingFile();
    return file && file->State() == TGrowingFile::EState::Running;
}

bool TDownloadPage::PlayTask(const TDownRow* row) {
    if (!CanPlay(row) || !PlayGrowingFile) return false;
    const TJob* job = row->Job;
    // The job's title names the playback, falling back to its file name when the title is empty.
    return PlayGrowingFile(job->GrowingFile(),
                           job->Info.Title.isEmpty() ? job->Info.FileName : job->Info.Title);
}

bool TDownloadPage::PlayRunningTask(const QString& path) {
    // Plays the first playable row whose job's full path equals path.
    for (const auto& row : m_list->Rows())
        if (CanPlay(row.get()) && row->Job->FullPath == path) return PlayTask(row.get());
    return false;
}

void TDownloadPage::FollowTask(const TDownRow* row) {
    const TJob* job = row->Job;
    if (!job) return;
    const bool running = CanPlay(row);
    // Only the first change after a row becomes playable announces it, because later changes find
    // the row already in m_listed.
    if (running && !m_listed.contains(row)) {
        m_listed.insert(row, {job->Info.FileName, job->Info.SaveDir});
        emit TaskStarted(job->Info.FileName, job->Info.SaveDir);
        // Played as soon as it can be: the download brings the start of the file first.
        const std::shared_ptr<TGrowingFile> file = job->GrowingFile();
        // The file is not null here because CanPlay checked it; a wanted position is set to 0 only
        // when none is set yet (negative).
        if (m_config && m_config->PlayWhileDownloading && file->Wanted() < 0) file->SetWanted(0);
    } else if (job->State() == TTaskState::Failed && m_listed.contains(row)) {
        const auto [name, folder] = m_listed.take(row);
        emit TaskDropped(name, folder);
    }
    // Every condition must hold. m_autoPlayed makes this happen at most once per row even if the
    // user stops playback, and a missing PlayerBusy counts as an idle player.
    if (running && m_config && m_config->PlayWhileDownloading && !m_autoPlayed.contains(row) &&
        PlayGrowingFile && !(PlayerBusy && PlayerBusy()) && EnoughBuffered(job)) {
        m_autoPlayed.insert(row);
        PlayTask(row);
    }
}

bool TDownloadPage::EnoughBuffered(const TJob* job) const {
    const std::shared_ptr<TGrowingFile> file = job->GrowingFile();
    const qint64 length = file->Length();
    // The first min(length, AutoPlayBytes) bytes must be present without gaps: a 300 KB file needs
    // all 300 KB, a 50 MB file needs its first 1 MiB. An unknown or zero length gives false.
    if (length <= 0 || file->ContiguousFrom(0) < qMin(length, AutoPlayBytes)) return false;
    // A player cannot show a picture of an MP4 before it has its index.
    const TMp4Index index = job->Downloader()->Index();
    // With a trailing index, every byte from its offset to the end must be present: for a length
    // of 50,000,000 and an offset of 49,000,000, that is 1,000,000 bytes from the offset. Other
    // index kinds need nothing more.
    return index.Kind != TMp4Index::EKind::Trailing ||
           file->ContiguousFrom(index.Offset) >= length - index.Offset;
}
