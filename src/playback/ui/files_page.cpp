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
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include "base/file_utils.h"
#include "shell/language.h"
#include "shell/ui/list_sorter.h"

namespace {
// The state images: 0 a film strip (normal), 2 a play mark (being played).
QIcon stateImage(int index) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == TFilesPage::imgPlaying) {
        p.setBrush(QColor(0x2e, 0x9d, 0x4f));
        p.setPen(Qt::NoPen);
        const QPointF tri[] = {{4, 2}, {14, 8}, {4, 14}};
        p.drawPolygon(tri, 3);
    } else if (index == TFilesPage::imgDownloading) {
        // An arrow down onto a line: the file is still arriving.
        p.setBrush(QColor(40, 90, 200));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(6, 1, 4, 6));
        const QPointF tip[] = {{2, 7}, {14, 7}, {8, 12}};
        p.drawPolygon(tip, 3);
        p.drawRect(QRectF(2, 13, 12, 2));
    } else {
        p.setPen(QColor(90, 90, 90));
        p.setBrush(QColor(200, 210, 225));
        p.drawRect(2, 3, 12, 10);
        p.setBrush(QColor(90, 90, 90));
        for (int y : {4, 7, 10}) {
            p.drawRect(3, y, 1, 1);
            p.drawRect(12, y, 1, 1);
        }
    }
    return QIcon(pm);
}

const int kImageRole = Qt::UserRole + 1;
const int kDownloadingRole = Qt::UserRole + 2;  // true while the row's file is still arriving
}  // namespace

TFilesPage::TFilesPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tsfiles"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lvfiles = new QTreeWidget(this);
    lvfiles->setObjectName(QStringLiteral("lvfiles"));
    lvfiles->setRootIsDecorated(false);
    lvfiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvfiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvfiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvfiles->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Type"),
                              QStringLiteral("File Size"), QStringLiteral("Save Path")});
    lvfiles->setColumnWidth(0, 100);
    lvfiles->setColumnWidth(2, 70);
    lvfiles->header()->setStretchLastSection(true);
    lay->addWidget(lvfiles);
    m_sorter =
        new TListSorter(lvfiles, [](int c) { return c == 2 ? TCompareType::Number : TCompareType::Text; });

    pmf = new QMenu(this);
    pmf->setObjectName(QStringLiteral("pmf"));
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
    del->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(del);  // the Del key works without opening the menu

    lvfiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvfiles, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmf->popup(lvfiles->viewport()->mapToGlobal(at)); });
    connect(lvfiles, &QTreeWidget::itemDoubleClicked, this, [this] { PlaySelected(); });
}

void TFilesPage::AddFileRow(const QString& fileName, const QString& typeText, const QString& sizeText,
                            const QString& folder) {
    QTreeWidgetItem* item = downloadingItem(fileName, folder);
    if (item) {
        item->setText(1, typeText);
        item->setText(2, sizeText);
        item->setText(3, folder);
        item->setData(0, kDownloadingRole, false);
        for (int c = 0; c < 4; ++c) item->setToolTip(c, QString());
    } else {
        item = new QTreeWidgetItem(lvfiles, {fileName, typeText, sizeText, folder});
    }
    const int image = item == CurrentPlayItem ? imgPlaying : imgNormal;
    item->setData(0, kImageRole, image);
    item->setIcon(0, stateImage(image));
}

void TFilesPage::AddDownloadingRow(const QString& fileName, const QString& folder) {
    if (downloadingItem(fileName, folder)) return;  // a download that continues keeps its row
    auto* item = new QTreeWidgetItem(lvfiles, {fileName, QStringLiteral("FLV"), QString(), folder});
    item->setData(0, kDownloadingRole, true);
    item->setData(0, kImageRole, int(imgDownloading));
    item->setIcon(0, stateImage(imgDownloading));
    for (int c = 0; c < 4; ++c) item->setToolTip(c, QStringLiteral("Downloading"));
}

void TFilesPage::DropDownloadingRow(const QString& fileName, const QString& folder) {
    QTreeWidgetItem* item = downloadingItem(fileName, folder);
    if (!item) return;
    if (item == CurrentPlayItem) CurrentPlayItem = nullptr;
    delete item;
}

QTreeWidgetItem* TFilesPage::downloadingItem(const QString& fileName, const QString& folder) const {
    const QString path = IncludeBackslash(folder) + fileName;
    for (int i = 0; i < lvfiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvfiles->topLevelItem(i);
        if (item->data(0, kDownloadingRole).toBool() && rowOf(item).Path() == path) return item;
    }
    return nullptr;
}

void TFilesPage::LoadFileList(const QString& listFile, const QString& saveDir) {
    lvfiles->clear();
    CurrentPlayItem = nullptr;
    for (const TFileRow& r : FileListStore::Load(listFile, saveDir))
        AddFileRow(r.FileName, r.Type, r.Size, r.SaveDir);
}

bool TFilesPage::SaveFileList(const QString& listFile) const {
    // A file still downloading is not there yet: its task lists it again when it goes on.
    QList<TFileRow> rows;
    for (int i = 0; i < lvfiles->topLevelItemCount(); ++i)
        if (!lvfiles->topLevelItem(i)->data(0, kDownloadingRole).toBool()) rows << RowAt(i);
    return FileListStore::Save(listFile, rows);
}

TFileRow TFilesPage::rowOf(const QTreeWidgetItem* item) {
    return TFileRow{item->text(0), item->text(1), item->text(2), item->text(3)};
}

QList<TFileRow> TFilesPage::Rows() const {
    QList<TFileRow> rows;
    for (int i = 0; i < lvfiles->topLevelItemCount(); ++i) rows << rowOf(lvfiles->topLevelItem(i));
    return rows;
}

TFileRow TFilesPage::RowAt(int index) const {
    return rowOf(lvfiles->topLevelItem(index));
}

int TFilesPage::RowCount() const {
    return lvfiles->topLevelItemCount();
}

void TFilesPage::SetRowImage(int index, int image) {
    if (QTreeWidgetItem* item = lvfiles->topLevelItem(index)) {
        // A row whose file is still arriving keeps that mark when it is not the one playing.
        if (image == imgNormal && item->data(0, kDownloadingRole).toBool()) image = imgDownloading;
        item->setData(0, kImageRole, image);
        item->setIcon(0, stateImage(image));
    }
}

int TFilesPage::RowImage(int index) const {
    const QTreeWidgetItem* item = lvfiles->topLevelItem(index);
    return item ? item->data(0, kImageRole).toInt() : -1;
}

QTreeWidgetItem* TFilesPage::firstSelected() const {
    // The first selected row in list order, whatever order the rows were selected in.
    for (int i = 0; i < lvfiles->topLevelItemCount(); ++i)
        if (lvfiles->topLevelItem(i)->isSelected()) return lvfiles->topLevelItem(i);
    return nullptr;
}

void TFilesPage::PlaySelected() {
    QTreeWidgetItem* item = firstSelected();
    if (!item) return;
    const QString path = rowOf(item).Path();
    if (item->data(0, kDownloadingRole).toBool()) {
        // The file as it arrives; the row keeps its downloading mark.
        if (OnPlayDownloading) OnPlayDownloading(path);
        return;
    }
    if (CurrentPlayItem) SetRowImage(lvfiles->indexOfTopLevelItem(CurrentPlayItem), imgNormal);
    CurrentPlayItem = item;
    SetRowImage(lvfiles->indexOfTopLevelItem(item), imgPlaying);
    if (QFileInfo(path).isFile() && OnPlayFile) OnPlayFile(path);
}

void TFilesPage::DeleteSelected() {
    if (!firstSelected()) return;
    const QString question = LangText(QStringLiteral("Message"), QStringLiteral("RemoveFile"),
                                      QStringLiteral("Would you like to remove the file?"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Zenbrook"), question,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("RemoveFileQuestion"));
    const int answer = box.exec();
    if (answer != QMessageBox::Yes && answer != QMessageBox::No) return;
    const QString playing = PlayerFileName ? PlayerFileName() : QString();
    for (int i = lvfiles->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = lvfiles->topLevelItem(i);
        if (!item->isSelected()) continue;
        const QString path = rowOf(item).Path();
        if (answer == QMessageBox::Yes && path != playing && QFileInfo(path).isFile() && !IsFileInUse(path))
            QFile::remove(path);  // a failure keeps the file; the row goes anyway
        if (item == CurrentPlayItem) CurrentPlayItem = nullptr;
        delete item;
    }
}

void TFilesPage::OpenWithSelected() {
    QTreeWidgetItem* item = firstSelected();
    if (!item) return;
    const QString path = rowOf(item).Path();
    if (QFileInfo(path).isFile()) openWithChooser(path);
}

void TFilesPage::openWithChooser(const QString& path) {
    // The desktop's own chooser, through the portal that sandboxed and ordinary desktops share.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            QDBusInterface portal(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                  QStringLiteral("org.freedesktop.portal.OpenURI"), bus);
            QVariantMap options;
            options.insert(QStringLiteral("ask"), true);
            const QDBusMessage reply = portal.call(QStringLiteral("OpenFile"), QString(),
                                                   QVariant::fromValue(QDBusUnixFileDescriptor(fd)), options);
            ::close(fd);
            if (reply.type() == QDBusMessage::ReplyMessage) return;
        }
    }
    // No chooser on this desktop: let the user pick a program, which gets the path as its argument.
    emit ProgramChooserShown();
    const QString program =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open With"), QStringLiteral("/usr/bin"));
    if (program.isEmpty()) return;
    QProcess::startDetached(program, {path});
}

void TFilesPage::OpenFolderSelected() {
    QTreeWidgetItem* item = firstSelected();
    if (!item) return;
    const QString folder = item->text(3);
    if (QFileInfo(folder).isDir()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TFilesPage::ConvertSelected() {
    QTreeWidgetItem* item = firstSelected();
    if (item && OnConvertFile) OnConvertFile(rowOf(item).Path());
}
