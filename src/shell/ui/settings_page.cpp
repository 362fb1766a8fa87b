/*
 * The settings page edits a configuration record that it holds by reference. fillPage copies the
 * record into the controls, and Apply copies the controls back and saves through SettingsStore.
 * User edits set a shared changed flag that also enables Apply; m_filling stops the page's own
 * filling from setting that flag. Pending edits are applied by the Apply button, or when focus
 * moves from the page to another widget of the same window. Warnings are shown in boxes that do
 * not block, and some of them are shown only once.
 */
#include "shell/ui/settings_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/ui/browse_for_folder.h"
#include "search/site_profiles.h"
#include "shell/app_flags.h"
#include "shell/language.h"
#include "shell/secret_box.h"
#include "shell/settings_store.h"

// The position of a label is its button id in the "Convert to" group and the value kept in
// MediaType, from 0 to 15.
QStringList MediaTypeLabels() {
    return {QStringLiteral("iPod"),        QStringLiteral("PSP"),         QStringLiteral("3GP"),
            QStringLiteral("iphone"),      QStringLiteral("MP4"),         QStringLiteral("VCD"),
            QStringLiteral("DVD"),         QStringLiteral("AVI"),         QStringLiteral("FLV"),
            QStringLiteral("WMV"),         QStringLiteral("MOV"),         QStringLiteral("RM"),
            QStringLiteral("MP3 (Audio)"), QStringLiteral("WAV (Audio)"), QStringLiteral("WMA (Audio)"),
            QStringLiteral("AAC (Audio)")};
}

namespace {
// Fills the grid column by column with ceil(items / columns) rows. For 16 items in 4 columns there
// are 4 rows, and item 5 goes to row 1, column 1. Button ids equal the item indices.
QGroupBox* radioGroup(const QString& title, const QStringList& items, QButtonGroup*& group, int columns,
                      QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    group = new QButtonGroup(box);
    const int rows = (items.size() + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], box);
        group->addButton(r, i);
        grid->addWidget(r, i % rows, i / rows);
    }
    return box;
}

// Selects item i of a radio group, or none for an index outside the items.
void selectItem(QButtonGroup* g, int i) {
    // button() gives null for any id that was never added, including -1.
    if (QAbstractButton* b = g->button(i)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group will not let its checked button be unchecked, so exclusivity is turned
    // off while all buttons are cleared.
    g->setExclusive(false);
    for (QAbstractButton* b : g->buttons()) b->setChecked(false);
    g->setExclusive(true);
}
}  // namespace

// The tab makers run before the connects below because those connects use the widget pointers they
// fill in.
TSettingsPage::TSettingsPage(TConfigInfo& cfg, QWidget* parent) : QWidget(parent), m_cfg(cfg) {
    setObjectName(QStringLiteral("tsoption"));
    auto* lay = new QVBoxLayout(this);
    pcoption = new QTabWidget(this);
    pcoption->setObjectName(QStringLiteral("pcoption"));
    pcoption->addTab(makeGeneralTab(), QStringLiteral("General Settings"));
    pcoption->addTab(makeConvertTab(), QStringLiteral("Convert Settings"));
    pcoption->addTab(makeProxyTab(), QStringLiteral("Proxy Settings"));
    lay->addWidget(pcoption, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnApply = new QPushButton(QStringLiteral("Apply"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnreset = new QPushButton(QStringLiteral("Reset"), this);
    btnreset->setObjectName(QStringLiteral("btnreset"));
    buttons->addWidget(btnApply);
    buttons->addWidget(btnreset);
    lay->addLayout(buttons);
    connect(btnApply, &QPushButton::clicked, this, &TSettingsPage::Apply);
    connect(btnreset, &QPushButton::clicked, this, &TSettingsPage::Reset);

    // Every edit of these controls makes the page hold pending changes.
    for (QCheckBox* c : {chkpa, chkap, chkplaydown, chkpop, chkdesktop, chkupdate, chkhint, chkac})
        connect(c, &QCheckBox::clicked, this, &TSettingsPage::markChanged);
    // idClicked fires only on user clicks, so setChecked calls in fillPage or SetCloseButtonChoice
    // do not mark a change.
    for (QButtonGroup* g : {rgcloseItems, rgtypeItems, rgspeedItems})
        connect(g, &QButtonGroup::idClicked, this, &TSettingsPage::markChanged);
    for (QRadioButton* r : {chkhttp, chknone, chksocks, chknone1, chkbasic})
        connect(r, &QRadioButton::clicked, this, &TSettingsPage::markChanged);
    // textChanged and valueChanged also fire on changes made in code; markChanged ignores those
    // while m_filling is set.
    for (QLineEdit* e : {edtpath, edthost, edtport, edtuser, edtpwd})
        connect(e, &QLineEdit::textChanged, this, &TSettingsPage::markChanged);
    for (QSpinBox* s : {sedtpage, sedtjob})
        connect(s, &QSpinBox::valueChanged, this, &TSettingsPage::markChanged);
    // A mouse press that reaches the proxy group box itself counts as an edit.
    gbproxy->installEventFilter(this);

    // Leaving the page for another part of the same window applies pending edits. Focus that goes to
    // another program or to a dialog (the page's own folder dialog included) leaves the edits pending:
    // half-typed proxy values must not be saved because the user looked elsewhere.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // For example, focus moving from edthost to the link bar applies the edits. Focus moving
        // from edthost to a message box does not, because the box is another window.
        if (old && isAncestorOf(old) && now && now->window() == window() && !isAncestorOf(now))
            ApplyIfChanged();
    });
    // The page starts with Apply disabled and the shared flag cleared.
    setChanged(false);
}

QWidget* TSettingsPage::makeGeneralTab() {
    // Made without a parent; addTab in the constructor makes the tab widget its parent.
    auto* tab = new QWidget;
    auto* lay = new QVBoxLayout(tab);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(QStringLiteral("Save Path:"), tab));
    edtpath = new QLineEdit(tab);
    edtpath->setObjectName(QStringLiteral("edtpath"));
    pathRow->addWidget(edtpath, 1);
    btnbr = new QPushButton(QStringLiteral("..."), tab);
    btnbr->setObjectName(QStringLiteral("btnbr"));
    btnbr->setToolTip(LangText(QStringLiteral("Message"), QStringLiteral("ChooseSaveFolder"),
                               QStringLiteral("Select Save Folder")));
    connect(btnbr, &QPushButton::clicked, this, &TSettingsPage::actbrExecute);
    pathRow->addWidget(btnbr);
    lay->addLayout(pathRow);

    // Each check box goes into the tab's layout when the lambda is called, so the screen order is
    // the call order below.
    auto check = [tab, lay](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, tab);
        c->setObjectName(QLatin1String(name));
        lay->addWidget(c);
        return c;
    };
    chkap = check("chkap", QStringLiteral("Auto play when downloaded."));
    chkplaydown = check("chkplaydown", QStringLiteral("Play while downloading"));
    chkpa = check("chkpa", QStringLiteral("Play sound when downloaded."));
    chkpop = check("chkpop", QStringLiteral("Pop-up prompt window when task completed."));
    chkdesktop = check(
        "chkdesktop", QStringLiteral("Show the prompt as a desktop notification when the desktop has them."));
    chkhint = check("chkhint", QStringLiteral("Enable knowledge tips."));
    chkupdate = check("chkupdate", QStringLiteral("Auto checks for updates."));

    // Two items in two columns give one row. Id 0 is the tray and id 1 is exit, matching CloseApp
    // being false or true.
    rgclose = radioGroup(QStringLiteral("Close button"),
                         {QStringLiteral("Minimize to system tray"), QStringLiteral("Exit program")},
                         rgcloseItems, 2, tab);
    rgclose->setObjectName(QStringLiteral("rgclose"));
    lay->addWidget(rgclose);

    auto* form = new QFormLayout;
    sedtpage = new QSpinBox(tab);
    sedtpage->setObjectName(QStringLiteral("sedtpage"));
    // Values given to setValue outside 1..10 are clamped into this range.
    sedtpage->setRange(1, 10);
    sedtpage->setFixedWidth(80);
    form->addRow(QStringLiteral("Max Search Pages:"), sedtpage);
    sedtjob = new QSpinBox(tab);
    sedtjob->setObjectName(QStringLiteral("sedtjob"));
    sedtjob->setRange(1, 10);
    sedtjob->setFixedWidth(80);
    form->addRow(QStringLiteral("Max Download/Convert taks:"), sedtjob);
    cmbsite = new QComboBox(tab);
    cmbsite->setObjectName(QStringLiteral("cmbsite"));
    form->addRow(
        LangText(QStringLiteral("Message"), QStringLiteral("SiteProfile"), QStringLiteral("Site profile:")),
        cmbsite);
    // fillSiteProfiles rebuilds the list and so fires this signal; during fillPage, m_filling
    // stops those signals from marking a change.
    connect(cmbsite, &QComboBox::currentIndexChanged, this, [this] { markChanged(); });
    lay->addLayout(form);
    lay->addStretch(1);
    return tab;
}

QWidget* TSettingsPage::makeConvertTab() {
    auto* tab = new QWidget;
    auto* lay = new QVBoxLayout(tab);
    chkac = new QCheckBox(QStringLiteral("Auto convert when downloaded."), tab);
    chkac->setObjectName(QStringLiteral("chkac"));
    lay->addWidget(chkac);
    // 16 labels in 4 columns give 4 rows, filled column by column.
    rgtype = radioGroup(QStringLiteral("Convert to"), MediaTypeLabels(), rgtypeItems, 4, tab);
    rgtype->setObjectName(QStringLiteral("rgtype"));
    lay->addWidget(rgtype);
    // A single column stacks the two choices.
    rgspeed = radioGroup(QStringLiteral(" Quality/Speed "),
                         {QStringLiteral("Quality Priority (Bigger file size, slower convert speed)"),
                          QStringLiteral("Speed Priority (Small file size, faster convert speed)")},
                         rgspeedItems, 1, tab);
    rgspeed->setObjectName(QStringLiteral("rgspeed"));
    lay->addWidget(rgspeed);
    lay->addStretch(1);
    return tab;
}

QWidget* TSettingsPage::makeProxyTab() {
    auto* tab = new QWidget;
    auto* lay = new QVBoxLayout(tab);
    gbproxy = new QGroupBox(QStringLiteral("Proxy"), tab);
    gbproxy->setObjectName(QStringLiteral("gbproxy"));
    auto* grid = new QGridLayout(gbproxy);

    // The radio buttons start as children of gbproxy and are then moved into their own boxes.
    auto radio = [this](const char* name, const QString& caption) {
        auto* r = new QRadioButton(caption, gbproxy);
        r->setObjectName(QLatin1String(name));
        return r;
    };
    // Two independent choices: the kind of proxy and its authentication.
    auto* typeBox = new QWidget(gbproxy);
    auto* typeRow = new QHBoxLayout(typeBox);
    typeRow->setContentsMargins(0, 0, 0, 0);
    chknone = radio("chknone", QStringLiteral("None"));
    chkhttp = radio("chkhttp", QStringLiteral("HTTP"));
    chksocks = radio("chksocks", QStringLiteral("Socks"));
    // Radio buttons are exclusive only among siblings with the same parent. Putting the type
    // buttons in typeBox and the authentication buttons in authBox makes two separate choices.
    for (QRadioButton* r : {chknone, chkhttp, chksocks}) {
        r->setParent(typeBox);
        typeRow->addWidget(r);
    }
    typeRow->addStretch(1);
    grid->addWidget(typeBox, 0, 0, 1, 4);

    edthost = new QLineEdit(gbproxy);
    edthost->setObjectName(QStringLiteral("edthost"));
    edtport = new QLineEdit(gbproxy);
    edtport->setObjectName(QStringLiteral("edtport"));
    edtport->setFixedWidth(80);
    grid->addWidget(new QLabel(QStringLiteral("Host:"), gbproxy), 1, 0);
    grid->addWidget(edthost, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), gbproxy), 1, 2);
    grid->addWidget(edtport, 1, 3);

    auto* authBox = new QGroupBox(QStringLiteral("Authentication"), gbproxy);
    auto* authGrid = new QGridLayout(authBox);
    chknone1 = radio("chknone1", QStringLiteral("None"));
    chkbasic = radio("chkbasic", QStringLiteral("Basic"));
    chknone1->setParent(authBox);
    chkbasic->setParent(authBox);
    authGrid->addWidget(chknone1, 0, 0);
    authGrid->addWidget(chkbasic, 0, 1);
    edtuser = new QLineEdit(authBox);
    edtuser->setObjectName(QStringLiteral("edtuser"));
    edtpwd = new QLineEdit(authBox);
    edtpwd->setObjectName(QStringLiteral("edtpwd"));
    edtpwd->setEchoMode(QLineEdit::Password);
    authGrid->addWidget(new QLabel(QStringLiteral("User:"), authBox), 1, 0);
    authGrid->addWidget(edtuser, 1, 1);
    authGrid->addWidget(new QLabel(QStringLiteral("Password:"), authBox), 2, 0);
    authGrid->addWidget(edtpwd, 2, 1);
    grid->addWidget(authBox, 2, 0, 1, 4);

    lay->addWidget(gbproxy);
    lay->addStretch(1);
    return tab;
}

// The event is still passed on, so the filter only watches and never consumes it.
bool TSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == gbproxy && event->type() == QEvent::MouseButtonPress) markChanged();
    return QWidget::eventFilter(watched, event);
}

void TSettingsPage::markChanged() {
    // Changes made by fillPage itself do not count as user edits.
    if (!m_filling) setChanged(true);
}

void TSettingsPage::setChanged(bool changed) {
    // The flag is shared through TAppFlags, and ApplyIfChanged reads it.
    TAppFlags::SettingsChanged = changed;
    btnApply->setEnabled(changed);
}

void TSettingsPage::Load() {
    // The record is first filled from the store, then copied into the controls.
    SettingsStore::Load(m_cfg, m_cfg.AppDir);
    fillPage();
    // m_toldPasswordLost limits this warning to once for the page's lifetime, however often Load
    // runs.
    if (m_cfg.PasswordLost && !m_toldPasswordLost) {
        m_toldPasswordLost = true;
        QString text = LangText(QStringLiteral("Message"), QStringLiteral("PasswordLost"),
                                QStringLiteral("The stored proxy password can not be opened with this user's "
                                               "key; please enter it again."));
        const QString why = SecretBox::KeyProblem();
        if (!why.isEmpty()) text += QLatin1Char('\n') + why;
        tell(QStringLiteral("PasswordLostMessage"), text);
    }
}

// Each call makes a new box, which deletes itself when closed.
void TSettingsPage::tell(const QString& name, const QString& text) {
    // Not modal: Load and Apply also run at start and at exit, where nothing may wait for the user.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Zenbrook"), text, QMessageBox::Ok, this);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void TSettingsPage::fillPage() {
    // Set for the whole fill so that every signal fired by the setters below is ignored by
    // markChanged.
    m_filling = true;
    chkap->setChecked(m_cfg.AutoPlay);
    chkplaydown->setChecked(m_cfg.PlayWhileDownloading);
    chkpa->setChecked(m_cfg.PlaySound);
    chkpop->setChecked(m_cfg.HintPanel);
    chkdesktop->setChecked(m_cfg.DesktopNotices);
    chkac->setChecked(m_cfg.AutoConvert);
    chkhint->setChecked(m_cfg.Tips);
    chkupdate->setChecked(m_cfg.CheckNew);
    // Speed false selects quality (id 0) and true selects speed (id 1).
    selectItem(rgspeedItems, m_cfg.Speed ? 1 : 0);
    // Values beyond the list select its last item; values below -1 select none, like -1 itself.
    selectItem(rgtypeItems, qMin(m_cfg.MediaType, 15));
    selectItem(rgcloseItems, m_cfg.CloseApp ? 1 : 0);
    sedtpage->setValue(m_cfg.MaxPage);  // the spin box clamps to 1..10
    sedtjob->setValue(m_cfg.MaxTask);
    fillSiteProfiles();
    edtpath->setText(m_cfg.SaveDir);
    edtuser->setText(m_cfg.Proxy.User);
    edtpwd->setText(m_cfg.Proxy.Password);
    // The authentication choice follows the stored user name.
    (m_cfg.Proxy.User.trimmed().isEmpty() ? chknone1 : chkbasic)->setChecked(true);
    edthost->setText(m_cfg.Proxy.Host);
    edtport->setText(m_cfg.Proxy.Port);
    // Any other type value shows as None.
    switch (m_cfg.Proxy.ProxyType) {
        case TProxyInfo::ptHttp:
            chkhttp->setChecked(true);
            break;
        case TProxyInfo::ptSocks:
            chksocks->setChecked(true);
            break;
        default:
            chknone->setChecked(true);
            break;
    }
    m_filling = false;
    // Filling leaves nothing pending, so Apply is disabled again.
    setChanged(false);
}

void TSettingsPage::Apply() {
    m_cfg.AutoPlay = chkap->isChecked();
    m_cfg.PlayWhileDownloading = chkplaydown->isChecked();
    m_cfg.PlaySound = chkpa->isChecked();
    m_cfg.HintPanel = chkpop->isChecked();
    m_cfg.DesktopNotices = chkdesktop->isChecked();
    m_cfg.AutoConvert = chkac->isChecked();
    // checkedId gives -1 when no format is selected, and -1 is stored as it is.
    m_cfg.MediaType = rgtypeItems->checkedId();
    m_cfg.Tips = chkhint->isChecked();
    m_cfg.CheckNew = chkupdate->isChecked();
    m_cfg.Speed = rgspeedItems->checkedId() != 0;
    m_cfg.CloseApp = rgcloseItems->checkedId() == 1;
    m_cfg.MaxPage = sedtpage->value();
    m_cfg.MaxTask = sedtjob->value();
    // The profile change is made before Save, so the saved record holds the new profile.
    applySiteProfile();
    // Downloads need the folder: it is made now, or the record keeps the folder it had.
    const QString saveDir = edtpath->text();
    // An empty or blank path is kept without any folder being made. An existing folder is kept.
    // Otherwise the folder is created with any missing parents. If creation fails, only SaveDir
    // keeps its old value and the other fields are still saved.
    if (saveDir.trimmed().isEmpty() || QDir(saveDir).exists() || QDir().mkpath(saveDir)) {
        m_cfg.SaveDir = saveDir;
    } else {
        tell(QStringLiteral("NoSaveFolderMessage"),
             LangText(QStringLiteral("Message"), QStringLiteral("NoSaveFolder"),
                      QStringLiteral("Can not create the save folder:")) +
                 QLatin1Char(' ') + saveDir);
    }
    m_cfg.Proxy.User = edtuser->text();
    m_cfg.Proxy.Password = edtpwd->text();
    m_cfg.Proxy.Host = edthost->text();
    m_cfg.Proxy.Port = edtport->text();
    // When none of the three is checked, the record keeps its previous proxy type.
    if (chknone->isChecked())
        m_cfg.Proxy.ProxyType = TProxyInfo::ptNone;
    else if (chkhttp->isChecked())
        m_cfg.Proxy.ProxyType = TProxyInfo::ptHttp;
    else if (chksocks->isChecked())
        m_cfg.Proxy.ProxyType = TProxyInfo::ptSocks;
    m_cfg.Proxy.AuthType = chknone1->isChecked() ? TProxyInfo::atNone : TProxyInfo::atBasic;
    // Both values are read before Save so the stored password can be compared before and after the
    // save.
    const QString typed = m_cfg.Proxy.Password;
    const QString before = m_cfg.StoredPassword;
    SettingsStore::Save(m_cfg);
    // A password typed while the key is refused or damaged cannot be sealed and is not stored.
    if (!typed.isEmpty() && m_cfg.StoredPassword == before && SecretBox::Unprotect(before) != typed &&
        !m_toldKeyProblem) {
        m_toldKeyProblem = true;
        tell(QStringLiteral("PasswordNotStoredMessage"),
             LangText(QStringLiteral("Message"), QStringLiteral("PasswordNotStored"),
                      QStringLiteral("The proxy password can not be stored:")) +
                 QLatin1Char(' ') + SecretBox::KeyProblem());
    }
    // Pending edits end here even if the save folder could not be made.
    setChanged(false);
    emit Applied();
}

void TSettingsPage::ApplyIfChanged() {
    // Does nothing unless some edit has set the shared flag since the last fill or apply.
    if (TAppFlags::SettingsChanged) Apply();
}

void TSettingsPage::SetCloseButtonChoice(int item) {
    // This changes the selection in code, so it does not mark a change. An id other than 0 or 1
    // clears the choice.
    selectItem(rgcloseItems, item);
}

int TSettingsPage::SelectedMediaType() const {
    // Gives -1 when no format is selected.
    return rgtypeItems->checkedId();
}

void TSettingsPage::ShowFirstTab() {
    pcoption->setCurrentIndex(0);
}

void TSettingsPage::actbrExecute() {
    const QString title = LangText(QStringLiteral("Message"), QStringLiteral("ChooseSaveFolder"),
                                   QStringLiteral("Select Save Folder"));
    QString dir;
    // A cancelled dialog leaves the path and the pending state as they were.
    if (!BrowseForFolder(this, title, QStringLiteral("desktop"), dir)) return;
    edtpath->setText(dir);
    markChanged();
}

// One item per known profile: its name and file name; one that cannot be used is listed with the reason
// and cannot be chosen. The one in use is selected (the record's choice, or the default).
void TSettingsPage::fillSiteProfiles() {
    // Clearing and adding items fires currentIndexChanged; when called from fillPage, m_filling
    // keeps those signals from marking a change.
    cmbsite->clear();
    // Used only to name the profile in the error message below.
    const QString chosen = m_cfg.Site.Profile.isEmpty() ? SiteProfiles::DefaultId() : m_cfg.Site.Profile;
    const auto inUse = SiteProfiles::Current();
    for (const TSiteProfileEntry& e : SiteProfiles::List(m_cfg.AppDir)) {
        // A usable profile shows as "Name (id)", and an unusable one shows as "id: error".
        const QString text = e.Valid ? QStringLiteral("%1 (%2)").arg(e.Profile->Name, e.Id)
                                     : QStringLiteral("%1: %2").arg(e.Id, e.Error);
        cmbsite->addItem(text, e.Id);
        if (!e.Valid) {
            // Greys out the item so it cannot be chosen; the cast is checked because the model
            // could be of another type.
            auto* model = qobject_cast<QStandardItemModel*>(cmbsite->model());
            if (model) model->item(cmbsite->count() - 1)->setEnabled(false);
        }
        // The selection follows the profile that is actually in use, compared without case. If
        // none matches, the combo box stays on the first item added.
        if (e.Valid && e.Id.compare(inUse->Id, Qt::CaseInsensitive) == 0)
            cmbsite->setCurrentIndex(cmbsite->count() - 1);
    }
    // m_toldProfile keeps the last id reported, so the same failing profile is reported once, and
    // a different one is reported again.
    if (!m_cfg.Site.ProfileError.isEmpty() && m_toldProfile != chosen) {
        m_toldProfile = chosen;
        tell(QStringLiteral("SiteProfileMessage"),
             LangText(QStringLiteral("Message"), QStringLiteral("SiteProfileError"),
                      QStringLiteral("The site profile can not be used, the previous one stays in use:")) +
                 QStringLiteral(" %1: %2").arg(chosen, m_cfg.Site.ProfileError));
    }
}

// The chosen profile is put in use now; the site address follows it unless it was set apart from the
// profile in use. A profile that cannot be used is reported, and the one in use stays with the record.
void TSettingsPage::applySiteProfile() {
    // Each item's data is its profile id, not its shown text.
    const QString id = cmbsite->currentData().toString();
    const auto before = SiteProfiles::Current();
    // No id, or the profile already in use, changes nothing.
    if (id.isEmpty() || id.compare(before->Id, Qt::CaseInsensitive) == 0) return;
    QString error;
    if (!SiteProfiles::Use(id, m_cfg.AppDir, &error)) {
        tell(QStringLiteral("SiteProfileMessage"),
             LangText(QStringLiteral("Message"), QStringLiteral("SiteProfileError"),
                      QStringLiteral("The site profile can not be used, the previous one stays in use:")) +
                 QStringLiteral(" %1: %2").arg(id, error));
        // The record keeps its previous profile and address.
        return;
    }
    m_cfg.Site.Profile = id;
    m_cfg.Site.ProfileError.clear();
    // The address follows the new profile only if it still equals the old profile's address, so an
    // address the user set stays as it is.
    if (m_cfg.Site.BaseURL == before->BaseURL) m_cfg.Site.BaseURL = SiteProfiles::Current()->BaseURL;
}
