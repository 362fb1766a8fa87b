#include "download/ui/download_page.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <QVBoxLayout>
#include <algorithm>

#include "download/download_job.h"
#include "download/download_list.h"
#include "download/mp4_index.h"
#include "download/ui/frm_info.h"
#include "shell/language.h"
#include "shell/ui/list_sorter.h"

namespace {

constexpr int kRowRole = Qt::UserRole + 1;

// The Progress cell as a bar with the cell's text on it.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant v = index.data(Qt::UserRole + 2);
        if (!v.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(1, 2, -1, -2);
        bar.minimum = 0;
        bar.maximum = 1000;
        bar.progress = qBound(0, int(v.toDouble() * 10.0), 1000);
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        bar.state = option.state | QStyle::State_Horizontal;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }
};

}  // namespace

QIcon TDownloadPage::StateIcon(int index) {
    static QIcon cache[5];
    if (index < 0 || index > 4) return {};
    if (!cache[index].isNull()) return cache[index];
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0:  // looking up: a blue magnifier
            p.setPen(QPen(QColor(40, 90, 200), 2));
            p.drawEllipse(QRectF(2, 2, 8, 8));
            p.drawLine(QPointF(9, 9), QPointF(14, 14));
            break;
        case 1: {  // downloading: a green arrow down
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 150, 60));
            p.drawRect(QRectF(6, 1, 4, 7));
            const QPointF tip[3] = {{2, 8}, {14, 8}, {8, 15}};
            p.drawPolygon(tip, 3);
            break;
        }
        case 2:  // paused: two bars
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(220, 150, 20));
            p.drawRect(QRectF(3, 2, 4, 12));
            p.drawRect(QRectF(9, 2, 4, 12));
            break;
        case 3:  // stopped or failed: a red square
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 40, 40));
            p.drawRoundedRect(QRectF(2, 2, 12, 12), 2, 2);
            break;
        case 4:  // waiting: a grey clock
            p.setPen(QPen(QColor(110, 110, 110), 1.5));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            p.drawLine(QPointF(8, 8), QPointF(8, 4));
            p.drawLine(QPointF(8, 8), QPointF(11, 9));
            break;
        default:
            break;
    }
    p.end();
    cache[index] = QIcon(pm);
    return cache[index];
}

TDownloadPage::TDownloadPage(const TConfigInfo* config, const QStringList& jobStatusTexts, QWidget* parent)
    : QWidget(parent), m_config(config) {
    setObjectName(QStringLiteral("tsDownload"));
    m_list = new TDownloadList(config, jobStatusTexts, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lvdown = new QTreeWidget(this);
    lvdown->setObjectName(QStringLiteral("lvdown"));
    lvdown->setRootIsDecorated(false);
    lvdown->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvdown->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvdown->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvdown->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Title"), QStringLiteral("Size"),
                             QStringLiteral("Progress"), QStringLiteral("Speed"),
                             QStringLiteral("Elapsed time"), QStringLiteral("Save Path")});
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
    for (int i = 0; i < 7; ++i)
        lvdown->setColumnWidth(i, std::max({widths[i], text.horizontalAdvance(QLatin1String(usual[i])) + 16,
                                            header.horizontalAdvance(lvdown->headerItem()->text(i)) + 32}));
    lvdown->setItemDelegateForColumn(TDownRow::colProgress, new TProgressDelegate(lvdown));
    lvdown->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(lvdown);
    m_sorter = new TListSorter(lvdown, [](int column) {
        switch (column) {
            case 2:
            case 3:
            case 4:
                return TCompareType::Number;
            case 5:
                return TCompareType::DateTime;
            default:
                return TCompareType::Text;
        }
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
    for (QAction* a : {actDelete, actDeleteAll}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    connect(lvdown, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmdown->popup(lvdown->viewport()->mapToGlobal(pos)); });
    connect(actStart, &QAction::triggered, this, [this] { m_list->StartTask(SelectedRow()); });
    connect(actStartAll, &QAction::triggered, this, [this] { m_list->StartAll(RowsInOrder()); });
    connect(actStop, &QAction::triggered, this, [this] { m_list->StopTask(SelectedRow()); });
    connect(actStopAll, &QAction::triggered, this, [this] { m_list->StopAll(); });
    connect(actDelete, &QAction::triggered, this, [this] { m_list->DeleteTask(SelectedRow()); });
    connect(actDeleteAll, &QAction::triggered, this, [this] { m_list->DeleteAll(RowsInOrder()); });
    connect(actTaskInfo, &QAction::triggered, this, &TDownloadPage::ShowTaskInfo);
    connect(actPlay, &QAction::triggered, this, [this] { PlayTask(SelectedRow()); });
    connect(pmdown, &QMenu::aboutToShow, this, [this] { actPlay->setEnabled(CanPlay(SelectedRow())); });

    m_info = new TFrmInfo(this);
    connect(m_list, &TDownloadList::RowAdded, this, &TDownloadPage::RowAdded);
    connect(m_list, &TDownloadList::RowChanged, this, &TDownloadPage::RowChanged);
    connect(m_list, &TDownloadList::RowRemoved, this, &TDownloadPage::RowRemoved);
    connect(m_list, &TDownloadList::TaskCompleted, this, &TDownloadPage::TaskCompleted);
}

TDownloadPage::~TDownloadPage() {
    FreeTasks();
}

int TDownloadPage::RowCount() const {
    return lvdown->topLevelItemCount();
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

void TDownloadPage::RestoreTasks(const QString& taskFile) {
    m_list->RestoreTaskFile(taskFile);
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

QList<TDownRow*> TDownloadPage::RowsInOrder() const {
    QList<TDownRow*> rows;
    for (int i = 0; i < lvdown->topLevelItemCount(); ++i)
        rows << static_cast<TDownRow*>(lvdown->topLevelItem(i)->data(0, kRowRole).value<void*>());
    return rows;
}

TDownRow* TDownloadPage::SelectedRow() const {
    QTreeWidgetItem* item = lvdown->currentItem();
    if (!item || !item->isSelected()) {
        const auto selected = lvdown->selectedItems();
        item = selected.isEmpty() ? nullptr : selected.first();
    }
    return item ? static_cast<TDownRow*>(item->data(0, kRowRole).value<void*>()) : nullptr;
}

void TDownloadPage::ShowTaskInfo() {
    TDownRow* row = SelectedRow();
    if (!row || !row->Job) return;
    m_info->ShowLog(*row->Job->Info.Log);
}

void TDownloadPage::RowAdded(TDownRow* row) {
    auto* item = new QTreeWidgetItem(lvdown);
    item->setData(0, kRowRole, QVariant::fromValue<void*>(row));
    m_items.insert(row, item);
    RowChanged(row);
}

void TDownloadPage::RowChanged(TDownRow* row) {
    QTreeWidgetItem* item = m_items.value(row);
    if (!item) return;
    FollowTask(row);
    for (int c = 0; c < TDownRow::colCount; ++c) {
        item->setText(c, row->Cells.value(c));
        item->setToolTip(c, row->Status);
    }
    item->setIcon(0, row->StateIcon >= 0 ? StateIcon(row->StateIcon) : QIcon());
    item->setData(
        TDownRow::colProgress, Qt::UserRole + 2,
        row->Cells[TDownRow::colProgress].endsWith(QLatin1Char('%')) ? QVariant(row->Percent) : QVariant());
}

void TDownloadPage::RowRemoved(TDownRow* row) {
    delete m_items.take(row);
    m_autoPlayed.remove(row);
    if (m_listed.contains(row)) {
        const auto [name, folder] = m_listed.take(row);
        emit TaskDropped(name, folder);
    }
}

bool TDownloadPage::CanPlay(const TDownRow* row) const {
    if (!row || !row->Job || row->Job->State() != TTaskState::Downloading) return false;
    const std::shared_ptr<TGrowingFile> file = row->Job->GrowingFile();
    return file && file->State() == TGrowingFile::EState::Running;
}

bool TDownloadPage::PlayTask(const TDownRow* row) {
    if (!CanPlay(row) || !PlayGrowingFile) return false;
    const TJob* job = row->Job;
    return PlayGrowingFile(job->GrowingFile(),
                           job->Info.Title.isEmpty() ? job->Info.FileName : job->Info.Title);
}

bool TDownloadPage::PlayRunningTask(const QString& path) {
    for (const auto& row : m_list->Rows())
        if (CanPlay(row.get()) && row->Job->FullPath == path) return PlayTask(row.get());
    return false;
}

void TDownloadPage::FollowTask(const TDownRow* row) {
    const TJob* job = row->Job;
    if (!job) return;
    const bool running = CanPlay(row);
    if (running && !m_listed.contains(row)) {
        m_listed.insert(row, {job->Info.FileName, job->Info.SaveDir});
        emit TaskStarted(job->Info.FileName, job->Info.SaveDir);
        // Played as soon as it can be: the download brings the start of the file first.
        const std::shared_ptr<TGrowingFile> file = job->GrowingFile();
        if (m_config && m_config->PlayWhileDownloading && file->Wanted() < 0) file->SetWanted(0);
    } else if (job->State() == TTaskState::Failed && m_listed.contains(row)) {
        const auto [name, folder] = m_listed.take(row);
        emit TaskDropped(name, folder);
    }
    if (running && m_config && m_config->PlayWhileDownloading && !m_autoPlayed.contains(row) &&
        PlayGrowingFile && !(PlayerBusy && PlayerBusy()) && EnoughBuffered(job)) {
        m_autoPlayed.insert(row);
        PlayTask(row);
    }
}

bool TDownloadPage::EnoughBuffered(const TJob* job) const {
    const std::shared_ptr<TGrowingFile> file = job->GrowingFile();
    const qint64 length = file->Length();
    if (length <= 0 || file->ContiguousFrom(0) < qMin(length, AutoPlayBytes)) return false;
    // A player cannot show a picture of an MP4 before it has its index.
    const TMp4Index index = job->Downloader()->Index();
    return index.Kind != TMp4Index::EKind::Trailing ||
           file->ContiguousFrom(index.Offset) >= length - index.Offset;
}
