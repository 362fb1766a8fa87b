/*
 * Builds and runs the New Download dialog, which collects an address, a save folder and a file
 * name. NewDownload is the entry point: it creates one dialog, fills it from the address and
 * settings, runs it window-modally and, once it closes, hands Result to the caller's addTask. A
 * file-local guarded pointer records the open dialog, so a second call made while the first waits
 * inside exec only updates and raises that dialog. accept checks the folder and the address before
 * the dialog may close, and reports problems through plainMessage.
 */
#include "download/ui/new_download_dialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/file_utils.h"
#include "base/page_address.h"
#include "base/ui/browse_for_folder.h"
#include "shell/language.h"

namespace {
// QPointer clears itself when the dialog is deleted, so once NewDownload deletes it this reads
// null again and OpenDialog returns null.
QPointer<TFrmnewdown> g_open;  // the dialog while it is open

// A plain message owned by parent. Window-modal, so the drop window stays usable meanwhile.
void plainMessage(QWidget* parent, const QString& text, const char* name) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Zenbrook"), text, QMessageBox::Ok, parent);
    box.setObjectName(QLatin1String(name));
    // Without a parent the box keeps its default modality.
    if (parent) box.setWindowModality(Qt::WindowModal);
    box.exec();
}
}  // namespace

// CustomizeWindowHint together with only the title hint leaves a title bar without the usual
// system buttons, and the fixed-size hint stops the window from being resized on Windows.
TFrmnewdown::TFrmnewdown(const TConfigInfo& cfg, QWidget* owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      Config(cfg) {
    setObjectName(QStringLiteral("Frmnewdown"));
    setWindowTitle(QStringLiteral("New Download"));

    edturl = new QLineEdit(this);
    edturl->setObjectName(QStringLiteral("edturl"));
    edtdir = new QLineEdit(this);
    edtdir->setObjectName(QStringLiteral("edtdir"));
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    btnbr = new QPushButton(QStringLiteral("..."), this);
    btnbr->setObjectName(QStringLiteral("btnbr"));
    btnbr->setToolTip(QStringLiteral("Select floder"));
    btnbr->setFixedWidth(32);
    // Browse and Cancel are kept from becoming the default button, so Enter in any line edit
    // presses Download.
    btnbr->setAutoDefault(false);
    btndown = new QPushButton(QStringLiteral("Download"), this);
    btndown->setObjectName(QStringLiteral("btndown"));
    btndown->setDefault(true);
    btncancel = new QPushButton(QStringLiteral("Cancel"), this);
    btncancel->setObjectName(QStringLiteral("btncancel"));
    btncancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("URL:"), this), 0, 0);
    // The address and name boxes span columns 1 and 2, while the folder box takes only column 1 so
    // the browse button fits beside it.
    grid->addWidget(edturl, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Save To:"), this), 1, 0);
    grid->addWidget(edtdir, 1, 1);
    grid->addWidget(btnbr, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("FileName:"), this), 2, 0);
    grid->addWidget(edtName, 2, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btndown);
    buttons->addWidget(btncancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addLayout(buttons);
    setMinimumWidth(440);

    connect(btnbr, &QPushButton::clicked, this, &TFrmnewdown::btnbrClick);
    connect(btndown, &QPushButton::clicked, this, &TFrmnewdown::accept);
    connect(btncancel, &QPushButton::clicked, this, &TFrmnewdown::reject);
}

TFrmnewdown::~TFrmnewdown() = default;

QString TFrmnewdown::AutoNameText() {
    return LangText(QStringLiteral("Message"), QStringLiteral("AutoName"), QStringLiteral("<Automatic>"));
}

void TFrmnewdown::accept() {
    // A path that does not exist, or that names a file, fails isDir; the dialog stays open and the
    // folder text is unchanged.
    if (!QFileInfo(edtdir->text()).isDir()) {
        plainMessage(this, QStringLiteral("Invalid save path."), "InvalidSavePath");
        return;
    }
    // Any web page or file may be asked for, but only over http or https: a file:, ftp: or script
    // address, or text that is no address at all, stays in the dialog to be corrected.
    const QString url = edturl->text().trimmed();
    // An empty address passes this check, so the dialog may close with no URL.
    if (!url.isEmpty() && !IsWebAddress(url)) {
        plainMessage(this,
                     LangText(QStringLiteral("Message"), QStringLiteral("InvalidURL"),
                              QStringLiteral("Invalid play URL!")),
                     "InvalidURL");
        return;
    }
    QDialog::accept();
}

TNewDownloadInfo TFrmnewdown::Result() const {
    TNewDownloadInfo r;
    r.Url = edturl->text().trimmed();
    r.Name = edtName->text().trimmed();
    // Only the address and the name are trimmed; the folder text goes to IncludeBackslash exactly
    // as typed.
    r.Folder = IncludeBackslash(edtdir->text());
    return r;
}

void TFrmnewdown::btnbrClick() {
    QString folder;
    // The folder box changes only when BrowseForFolder returns true, and its current text is
    // passed as the starting folder.
    if (BrowseForFolder(this, QStringLiteral("Choose save folder"), QStringLiteral("desktop"), folder,
                        edtdir->text()))
        edtdir->setText(folder);
}

TFrmnewdown* TFrmnewdown::OpenDialog() {
    return g_open.data();
}

void TFrmnewdown::NewDownload(QWidget* owner, const TConfigInfo& cfg, const QString& address,
                              const TAddTask& addTask, const std::function<void()>& done) {
    // exec below runs a nested event loop, so another NewDownload call can arrive while the first
    // still waits; this branch handles that case.
    if (g_open) {
        // The open dialog is not disturbed beyond its address.
        if (!address.isEmpty()) g_open->edturl->setText(address);
        g_open->raise();
        g_open->activateWindow();
        return;
    }
    auto* dlg = new TFrmnewdown(cfg, owner);
    g_open = dlg;
    dlg->edturl->setText(address);
    dlg->edtdir->setText(cfg.SaveDir);
    dlg->edtName->setText(AutoNameText());
    // Window-modal: the main window waits, the drop window stays usable.
    dlg->setWindowModality(Qt::WindowModal);
    const bool confirmed = dlg->exec() == QDialog::Accepted;
    // Result is read before the delete whether or not the user confirmed, but it is used only when
    // confirmed is true.
    const TNewDownloadInfo request = dlg->Result();
    delete dlg;
    if (confirmed && addTask) addTask(request);
    // done runs after a cancel too, and also when addTask is empty.
    if (done) done();
}
