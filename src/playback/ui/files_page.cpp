/*
 * Shows the rows of a TFileListModel in a flat, multi-select tree view and runs context-menu
 * commands on the selected rows. A delegate reads each row's mark from the model through MarkRole
 * and paints it as one of three small icons drawn in code. Commands get the selection from
 * SelectedRows, which sorts row numbers into list order, so single-file commands act on the
 * topmost selected row. Playing, playing a download and converting leave the page as signals,
 * while deleting, opening with another program and opening the folder act directly. A click on a
 * column title sorts the model itself, and each column's direction flips on every click.
 */
#include "playback/ui/files_page.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include "base/file_utils.h"
#include "shell/language.h"

namespace {
// The state images: 0 a film strip (normal), 1 an arrow (still downloading), 2 a play mark (being played).
QIcon stateImage(int index) {
    // The picture is drawn at 16 by 16 on a transparent pixmap, the same size the delegate asks
    // for. Any index other than playing or downloading gets the film strip.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == TFilesPage::imgPlaying) {
        p.setBrush(QColor(0x2e, 0x9d, 0x4f));
        p.setPen(Qt::NoPen);
        // The play mark is a filled triangle pointing right, with its tip at y 8, the vertical
        // middle of the 16-pixel square.
        const QPointF tri[] = {{4, 2}, {14, 8}, {4, 14}};
        p.drawPolygon(tri, 3);
    } else if (index == TFilesPage::imgDownloading) {
        // An arrow down onto a line: the file is still arriving.
        p.setBrush(QColor(40, 90, 200));
        p.setPen(Qt::NoPen);
        // The stem, head and base line share one brush. The stem runs from y 1 to 7, the head from
        // 7 to 12, and the line fills rows 13 and 14.
        p.drawRect(QRectF(6, 1, 4, 6));
        const QPointF tip[] = {{2, 7}, {14, 7}, {8, 12}};
        p.drawPolygon(tip, 3);
        p.drawRect(QRectF(2, 13, 12, 2));
    } else {
        p.setPen(QColor(90, 90, 90));
        p.setBrush(QColor(200, 210, 225));
        p.drawRect(2, 3, 12, 10);
        p.setBrush(QColor(90, 90, 90));
        // Three pairs of one-pixel holes run down each side, at y 4, 7 and 10.
        for (int y : {4, 7, 10}) {
            p.drawRect(3, y, 1, 1);
            p.drawRect(12, y, 1, 1);
        }
    }
    return QIcon(pm);
}

// Draws each row's mark before its file name; the model keeps the mark, the page its picture.
class TMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Runs for every cell that is painted. Only the file-name column gets an icon; the other
    // columns keep the default style.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != TFileListModel::colFileName) return;
        // A function-local static is built once, on first use, and then shared by every delegate.
        // The array is indexed by the mark value, so its order must follow marks 0, 1, 2.
        static const QIcon images[] = {stateImage(TFilesPage::imgNormal),
                                       stateImage(TFilesPage::imgDownloading),
                                       stateImage(TFilesPage::imgPlaying)};
        const int mark = index.data(TFileListModel::MarkRole).toInt();
        // A mark outside 0 to 2 leaves the cell without an icon instead of indexing past the
        // array. A row with no mark data reads as 0 and gets the film strip.
        if (mark < 0 || mark > 2) return;
        option->icon = images[mark];
        // Setting the icon alone does not draw it; the HasDecoration feature tells the style to
        // lay out and paint the decoration.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(16, 16);
    }
};
}  // namespace

// The page only borrows the model. The view, the delegate and the menu are parented to the page or
// the view, so Qt deletes them with it.
TFilesPage::TFilesPage(TFileListModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("tsfiles"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lvfiles = new QTreeView(this);
    lvfiles->setObjectName(QStringLiteral("lvfiles"));
    lvfiles->setRootIsDecorated(false);
    lvfiles->setItemsExpandable(false);
    lvfiles->setUniformRowHeights(true);  // a long list is laid out without measuring every row
    lvfiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvfiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvfiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate reads the mark from the model on every paint, so a row's icon changes as soon
    // as the model's mark for it changes.
    lvfiles->setItemDelegate(new TMarkDelegate(lvfiles));
    lvfiles->setModel(m_model);
    lvfiles->setColumnWidth(TFileListModel::colFileName, 100);
    lvfiles->setColumnWidth(TFileListModel::colSize, 70);
    lvfiles->header()->setStretchLastSection(true);
    // The view's own sorting stays off, so header clicks reach only SortByColumn. That method
    // sorts the model and tracks each column's direction.
    lvfiles->setSortingEnabled(false);  // rows keep their order until a column is clicked
    lvfiles->header()->setSectionsClickable(true);
    connect(lvfiles->header(), &QHeaderView::sectionClicked, this, &TFilesPage::SortByColumn);
    lay->addWidget(lvfiles);

    pmf = new QMenu(this);
    pmf->setObjectName(QStringLiteral("pmf"));
    // Adds a menu entry wired to a page slot and gives it an object name, so the entry can be
    // found by that name.
    auto add = [this](const char* name, const QString& caption, void (TFilesPage::*slot)()) {
        QAction* a = pmf->addAction(caption, this, slot);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    add("Play1", QStringLiteral("&Play"), &TFilesPage::PlaySelected);
    pmf->addSeparator();
    add("OpenWith1", QStringLiteral("&Open With.."), &TFilesPage::OpenWithSelected);
    add("OpenFolder1", QStringLiteral("Open &Folder.."), &TFilesPage::OpenFolderSelected);
    pmf->addSeparator();
    add("ConvertTo1", QStringLiteral("&Convert To.."), &TFilesPage::ConvertSelected);
    pmf->addSeparator();
    QAction* del = add("Delete1", QStringLiteral("&Delete"), &TFilesPage::DeleteSelected);
    del->setShortcut(QKeySequence::Delete);
    // WidgetWithChildrenShortcut limits the Del key to times when focus is inside this page, so
    // Del pressed elsewhere in the window does not remove rows.
    del->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(del);  // the Del key works without opening the menu

    lvfiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvfiles, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmf->popup(lvfiles->viewport()->mapToGlobal(at)); });
    // A plain double click has already selected the clicked row, so playing the first selected row
    // plays that row.
    connect(lvfiles, &QAbstractItemView::doubleClicked, this, [this] { PlaySelected(); });
}

// m_ascending grows on demand and new entries start false, so the first click on any column sorts
// ascending. For example, three clicks on column 1 sort ascending, descending, then ascending, and
// each column keeps its own direction.
void TFilesPage::SortByColumn(int column) {
    // A column number outside the model's columns is ignored before it can index m_ascending.
    if (column < 0 || column >= TFileListModel::ColumnCount) return;
    if (m_ascending.size() <= column) m_ascending.resize(column + 1, false);
    const bool ascending = !m_ascending[column];
    m_ascending[column] = ascending;
    const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_model->sort(column, order);
    // The indicator is set by hand because the view's own sorting is off.
    lvfiles->header()->setSortIndicatorShown(true);
    lvfiles->header()->setSortIndicator(column, order);
}

QList<int> TFilesPage::SelectedRows() const {
    QList<int> rows;
    // selectedRows gives one index per fully selected row, in the order the rows were selected.
    // Sorting turns that into list order: rows picked as 5, 2, 9 come back as 2, 5, 9.
    for (const QModelIndex& i : lvfiles->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TFilesPage::SelectRow(int index, bool selected) {
    // Column 0 stands for the whole row, and the Rows flag widens the selection to every column. A
    // number outside the list gives an invalid index, so nothing happens.
    const QModelIndex at = m_model->index(index, 0);
    if (!at.isValid()) return;
    lvfiles->selectionModel()->select(
        at,
        (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

int TFilesPage::firstSelected() const {
    // The first selected row in list order, whatever order the rows were selected in.
    const QList<int> rows = SelectedRows();
    // -1 means nothing is selected, and each caller in this file checks for it before reading a
    // row.
    return rows.isEmpty() ? -1 : rows.first();
}

void TFilesPage::PlaySelected() {
    const int index = firstSelected();
    if (index < 0) return;
    const TFileRow& row = m_model->Row(index);
    const QString path = row.Path();
    if (row.Downloading) {
        // The file as it arrives; the row keeps its downloading mark.
        emit PlayDownloadingAsked(path);
        return;
    }
    // The play index moves before the file check, so a row whose file is gone still becomes the
    // current play row, although no play signal is sent.
    m_model->SetCurrentPlayIndex(index);
    if (QFileInfo(path).isFile()) emit PlayFileAsked(path);
}

void TFilesPage::DeleteSelected() {
    const QList<int> selected = SelectedRows();
    if (selected.isEmpty()) return;
    const QString question = LangText(QStringLiteral("Message"), QStringLiteral("RemoveFile"),
                                      QStringLiteral("Would you like to remove the file?"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Zenbrook"), question,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("RemoveFileQuestion"));
    const int answer = box.exec();
    // Cancel, or a box closed without an answer, ends here. No still removes the rows from the
    // list but leaves their files on disk.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No) return;
    if (answer == QMessageBox::Yes) {
        // The file open in the player is never removed from disk, and neither is a file that
        // IsFileInUse reports as busy. Their rows still leave the list.
        const QString playing = m_model->PlayerFile();
        for (int i = int(selected.size()) - 1; i >= 0; --i) {
            const QString path = m_model->Row(selected[i]).Path();
            if (path != playing && QFileInfo(path).isFile() && !IsFileInUse(path))
                QFile::remove(path);  // a failure keeps the file; the row goes anyway
        }
    }
    // The rows are removed only after every path has been read. Removing them first would shift
    // the row numbers held in selected.
    m_model->RemoveRowsAt(selected);
}

void TFilesPage::OpenWithSelected() {
    const int index = firstSelected();
    if (index < 0) return;
    const QString path = m_model->Row(index).Path();
    // Only an existing regular file is handed on. A missing file does nothing and shows no
    // message.
    if (QFileInfo(path).isFile()) openWithChooser(path);
}

void TFilesPage::openWithChooser(const QString& path) {
    // The desktop's own chooser, through the portal that sandboxed and ordinary desktops share.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    // The portal is tried only when the session bus is up and the service is registered. Otherwise
    // the code goes straight to the file dialog.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
        // The portal's OpenFile takes an open file descriptor, not a path. O_CLOEXEC keeps the
        // descriptor out of programs this process starts.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            QDBusInterface portal(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                  QStringLiteral("org.freedesktop.portal.OpenURI"), bus);
            QVariantMap options;
            // The ask option asks the portal to show its application chooser even when a default
            // handler exists.
            options.insert(QStringLiteral("ask"), true);
            // The first argument, the parent window identifier, is left empty. The call blocks
            // until the portal replies.
            const QDBusMessage reply = portal.call(QStringLiteral("OpenFile"), QString(),
                                                   QVariant::fromValue(QDBusUnixFileDescriptor(fd)), options);
            ::close(fd);
            // The message carries its own duplicate of the descriptor, so the local one can be
            // closed once the call returns. An error reply falls through to the file dialog, as if
            // no portal existed.
            if (reply.type() == QDBusMessage::ReplyMessage) return;
        }
    }
    // No chooser on this desktop: let the user pick a program, which gets the path as its argument.
    emit ProgramChooserShown();
    // The dialog starts in /usr/bin. An empty name means the user cancelled.
    const QString program =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open With"), QStringLiteral("/usr/bin"));
    if (program.isEmpty()) return;
    // The program runs detached, with the path as its only argument, so it keeps running after
    // this page is gone. A failed start is not reported.
    QProcess::startDetached(program, {path});
}

void TFilesPage::OpenFolderSelected() {
    const int index = firstSelected();
    if (index < 0) return;
    // The row's save folder is opened, not the file itself, and a folder that no longer exists
    // does nothing.
    const QString folder = m_model->Row(index).SaveDir;
    if (QFileInfo(folder).isDir()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TFilesPage::ConvertSelected() {
    const int index = firstSelected();
    // Unlike Open With, there is no existence check here: the receiver gets the path as the row
    // stores it.
    if (index >= 0) emit ConvertFileAsked(m_model->Row(index).Path());
}
