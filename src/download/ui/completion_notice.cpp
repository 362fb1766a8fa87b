/*
 * Shows the completion pop-up either through the desktop notification service or as its own
 * frameless window sliding up into the bottom-right corner of the primary screen's available area.
 * ShowNotice records the kind and file, then offers the notice to TDesktopNotices. When that
 * object declines at once, or later emits Refused, showOwn fills the labels and starts the slide,
 * and the end of the slide starts the stay timer that hides the window. The two links, and the
 * desktop actions routed through SetDesktop, end in LeftLinkClick and RightLinkClick, which act on
 * MsgType and FileName as they stand when the click happens.
 */
#include "download/ui/completion_notice.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "download/ui/desktop_notices.h"
#include "shell/language.h"

namespace {
constexpr int kWidth = 260;
constexpr int kMargin = 8;  // gap to the screen edges

// A flat, link-looking button that takes no focus, so clicking it does not move the keyboard focus
// either.
QPushButton* makeLink(const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: #0645ad; border: none; padding: 0 2px; }"
                       "QPushButton:hover { text-decoration: underline; }"));
    return b;
}
}  // namespace

TCompletionNotice::TCompletionNotice(QWidget* parent)
    // A tool-tip window is never activated by the window system (nor managed by the window manager), so
    // the notice cannot take the focus from the window the user is typing in.
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("phlpr1"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);

    lbltitle = new QLabel(this);
    lbltitle->setObjectName(QStringLiteral("lbltitle"));
    QFont tf(QStringLiteral("Tahoma"));
    tf.setBold(true);
    lbltitle->setFont(tf);
    lbltitle->setStyleSheet(QStringLiteral("color: teal;"));
    lbltext = new QLabel(this);
    lbltext->setObjectName(QStringLiteral("lbltext"));
    lbltext->setFont(QFont(QStringLiteral("Tahoma")));
    lbltext->setStyleSheet(QStringLiteral("color: black;"));
    lbltext->setWordWrap(true);
    // Plain text, so a file name holding "<" or "&" shows as written instead of being read as rich
    // text.
    lbltext->setTextFormat(Qt::PlainText);
    lnkleft = makeLink("lnkleft", this);
    lnkright = makeLink("lnkright", this);
    connect(lnkleft, &QPushButton::clicked, this, &TCompletionNotice::LeftLinkClick);
    connect(lnkright, &QPushButton::clicked, this, &TCompletionNotice::RightLinkClick);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 8, 10, 6);
    lay->addWidget(lbltitle);
    lay->addWidget(lbltext, 1);
    auto* links = new QHBoxLayout;
    links->addWidget(lnkleft);
    links->addStretch(1);
    links->addWidget(lnkright);
    lay->addLayout(links);

    m_stay = new QTimer(this);
    m_stay->setSingleShot(true);
    connect(m_stay, &QTimer::timeout, this, &QWidget::hide);
    m_slide = new QPropertyAnimation(this, "pos", this);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    // The stay time counts from the end of the slide, not from show(), so a slow slide does not
    // shorten it.
    connect(m_slide, &QPropertyAnimation::finished, this, [this] { m_stay->start(StayTime); });
}

// QRect's right() and bottom() are the last pixels inside the area, hence the +1. On a 1920x1040
// area at the origin, a notice 100 pixels high rests at (1920-260-8, 1040-100-8) = (1652, 932).
QPoint TCompletionNotice::RestPosition(const QRect& available) const {
    return {available.right() + 1 - width() - kMargin, available.bottom() + 1 - height() - kMargin};
}

void TCompletionNotice::SetDesktop(TDesktopNotices* desktop) {
    // Drops the previous service's connections so its signals no longer reach this notice.
    if (m_desktop) disconnect(m_desktop, nullptr, this, nullptr);
    m_desktop = desktop;
    if (!desktop) return;
    connect(desktop, &TDesktopNotices::Refused, this, &TCompletionNotice::showOwn);
    connect(desktop, &TDesktopNotices::LinkClicked, this,
            [this](TNoticeKind kind, const QString& file, bool left) {
                // The action carries its own notice's kind and file. They overwrite the newest
                // notice's values so that the shared link handlers act on the file that was
                // clicked.
                MsgType = kind;
                FileName = file;
                if (left)
                    LeftLinkClick();
                else
                    RightLinkClick();
            });
}

void TCompletionNotice::ShowNotice(TNoticeKind kind, const QString& file, const QString& text) {
    // The newest notice's kind and file, wherever it shows.
    MsgType = kind;
    FileName = file;
    Title =
        LangText(QStringLiteral("Translation"), QStringLiteral("Information"), QStringLiteral("Information"));
    // True means the service took the notice, or will answer later through Refused, which reaches
    // showOwn. False shows this window at once.
    if (m_desktop && m_desktop->Show(kind, file, Title, text, LeftCaption(kind), RightCaption())) return;
    showOwn(kind, file, text);
}

QString TCompletionNotice::LeftCaption(TNoticeKind kind) {
    if (kind == nkConvert)
        return LangText(QStringLiteral("Message"), QStringLiteral("Convert"), QStringLiteral("Convert"));
    if (kind == nkPlay)
        return LangText(QStringLiteral("Message"), QStringLiteral("Play"), QStringLiteral("Play"));
    return QString();
}

QString TCompletionNotice::RightCaption() {
    return LangText(QStringLiteral("Message"), QStringLiteral("OpenDir"), QStringLiteral("Open Folder"));
}

void TCompletionNotice::showOwn(TNoticeKind kind, const QString& file, const QString& text) {
    // Set again because a Refused notice may arrive after a newer notice has replaced these
    // values.
    MsgType = kind;
    FileName = file;
    Title =
        LangText(QStringLiteral("Translation"), QStringLiteral("Information"), QStringLiteral("Information"));
    const QString left = LeftCaption(kind);
    const QString right = RightCaption();

    lbltitle->setText(Title);
    // The texts use a carriage return alone as the line break; this desktop needs a line feed.
    lbltext->setText(QString(text)
                         .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                         .replace(QLatin1Char('\r'), QLatin1Char('\n')));
    lnkleft->setText(left);
    lnkright->setText(right);
    // A blank caption means no link.
    lnkleft->setVisible(!left.trimmed().isEmpty());
    lnkright->setVisible(!right.trimmed().isEmpty());
    adjustSize();

    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QPoint rest = RestPosition(avail);
    // Stopping both first keeps the timer of an earlier notice from hiding this one in the middle
    // of its slide.
    m_stay->stop();
    m_slide->stop();
    const QPoint start(rest.x(), avail.bottom() + 1);
    // A notice already on screen slides from where it is, instead of dropping below the screen
    // edge and rising again.
    move(isVisible() ? pos() : start);
    show();
    m_slide->setDuration(SlideTime);
    m_slide->setStartValue(pos());
    m_slide->setEndValue(rest);
    m_slide->start();
}

void TCompletionNotice::LeftLinkClick() {
    // Hides first, so the notice goes even when the file has gone. A kind other than Convert or
    // Play does nothing.
    hide();
    if (!QFileInfo(FileName).isFile()) return;
    if (MsgType == nkConvert) {
        if (OnConvertFile) OnConvertFile(FileName);
    } else if (MsgType == nkPlay) {
        if (OnPlayFile) OnPlayFile(FileName);
    }
}

void TCompletionNotice::RightLinkClick() {
    hide();
    const QString folder = QFileInfo(FileName).absolutePath();
    // No folder opens for an empty FileName, whatever absolutePath() returns for it.
    if (FileName.isEmpty() || !QFileInfo(folder).isDir()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TCompletionNotice::mousePressEvent(QMouseEvent* e) {
    // A click anywhere on the window stops the slide and the stay timer and hides it. The links
    // are buttons and take their own presses, so those clicks do not reach this handler.
    m_stay->stop();
    m_slide->stop();
    hide();
    e->accept();
}

void TCompletionNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0xf4, 0xfb, 0xfb));
    g.setColorAt(1, QColor(0xd6, 0xee, 0xec));
    p.fillRect(rect(), g);
    p.setPen(QColor(0x3a, 0x8f, 0x8a));
    // The rectangle is shrunk by one pixel because a one-pixel pen drawing rect() would put its
    // right and bottom edges outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
