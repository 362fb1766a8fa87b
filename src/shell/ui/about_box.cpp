/*
 * Builds the About dialog: a logo and bold name on top, the version line, optional links and an OK
 * button. The version label sits in a panel with no layout, so the layout does not move it and it
 * is placed by hand. resizeEvent re-centres it after every size change. The fixed resize at the
 * end sets the first size.
 */
#include "shell/ui/about_box.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/ui/app_icon.h"
#include "version.h"

QString TAboutBox::VersionLine(int major, int minor, int release, int build) {
    return QStringLiteral("Version:%1.%2%3  Build:%4").arg(major).arg(minor).arg(release).arg(build);
}

TAboutBox::TAboutBox(const TSiteInfo& site, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About"));
    auto* lay = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(AppLogo(64));
    head->addWidget(logo);
    auto* name = new QLabel(QStringLiteral("Zenbrook"), this);
    QFont f = name->font();
    f.setPointSize(f.pointSize() * 2);
    f.setBold(true);
    name->setFont(f);
    head->addWidget(name, 1);
    lay->addLayout(head);

    // The version line sits in its own panel and is centred there by hand, as the box always did.
    m_versionPanel = new QWidget(this);
    // The panel has no layout, so it takes no height from its label; the minimum keeps a row for
    // the line.
    m_versionPanel->setMinimumHeight(24);
    lblversion = new QLabel(m_versionPanel);
    lblversion->setText(
        VersionLine(ZB_VERSION_MAJOR, ZB_VERSION_MINOR, ZB_VERSION_RELEASE, ZB_VERSION_BUILD));
    // Sizes the label to its text, so width() in centreVersionLine is the text width.
    lblversion->adjustSize();
    lay->addWidget(m_versionPanel);

    auto link = [this, lay](const QString& url, const QString& text) {
        // An empty address adds no label, so a site with no home page shows no link.
        if (url.isEmpty()) return;
        auto* l = new QLabel(
            QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()), this);
        l->setOpenExternalLinks(true);
        l->setAlignment(Qt::AlignHCenter);
        lay->addWidget(l);
    };
    link(site.HomePage, site.HomePage);
    // The check comes first because the "mailto:" prefix would make the address non-empty and the
    // lambda's own check would pass.
    if (!site.SupportMail.isEmpty()) link(QStringLiteral("mailto:") + site.SupportMail, site.SupportMail);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    lay->addWidget(buttons);
    resize(320, 200);
}

void TAboutBox::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    centreVersionLine();
}

void TAboutBox::centreVersionLine() {
    const int inner = m_versionPanel->contentsRect().width();
    // For a 320-pixel-wide panel and a 180-pixel label, x is 70; a label wider than the panel gets
    // a negative x and is clipped on both sides.
    lblversion->move((inner - lblversion->width()) / 2, 0);
}
