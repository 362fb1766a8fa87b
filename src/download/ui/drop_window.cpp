/*
 * Implements the floating drop target: a frameless, always-on-top tool window 32 pixels square,
 * showing a label with a painted arrow going into a tray. A drop, the menu's "New Downlad..." item
 * and a double click each end in NewDownloadAsked, carrying an address taken from the dropped data
 * or the clipboard. DropText keeps the last of those addresses. An event filter on the label lets
 * the user drag the window by its picture, and it also opens the context menu and handles double
 * clicks. hintTimer delays the balloon that ShowHintNow shows.
 */
#include "download/ui/drop_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include "base/page_address.h"
#include "download/ui/completion_notice.h"
#include "shell/language.h"
#include "shell/ui/retitle_menus.h"

namespace {
constexpr int kSide = 32;
// The window's opacity is 190 out of 255.
constexpr double kAlpha = 190.0 / 255.0;
const QColor kPanelColor(0x99, 0xe6, 0xe0);  // light teal

// The first http or https address in a text ("see https://host/page (new)" gives the address alone): a
// text that is one address gives it whole; empty when the text holds none.
QString webAddressIn(const QString& text) {
    // A text that is one address as a whole is accepted as is. Otherwise the first http or https
    // run is taken, stopping at whitespace, quotes or angle brackets, and it must still pass
    // IsWebAddress. The pattern is static, so it is compiled only once.
    const QString trimmed = text.trimmed();
    if (IsWebAddress(trimmed)) return trimmed;
    static const QRegularExpression re(QStringLiteral("https?://[^\\s\"'<>]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QString found = re.match(text).captured();
    return IsWebAddress(found) ? found : QString();
}

// The address in dropped data: the first link of a link list (as it goes on the wire), else the web
// address in the text, else the text (the dialog then says it is no address).
QString droppedText(const QMimeData* mime) {
    // A link list takes priority over text; the first link is given fully encoded, as it is sent
    // on the wire.
    if (mime->hasUrls() && !mime->urls().isEmpty()) return mime->urls().first().toString(QUrl::FullyEncoded);
    const QString address = webAddressIn(mime->text());
    // Without an address in it, the trimmed text itself is passed on, so the dialog can report it.
    return address.isEmpty() ? mime->text().trimmed() : address;
}
}  // namespace

TFrmDrag::TFrmDrag(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FrmDrag"));
    setWindowTitle(QStringLiteral("Zenbrook"));
    setWindowOpacity(kAlpha);
    setFixedSize(kSide, kSide);
    setAcceptDrops(true);

    dropArea = new QFrame(this);
    dropArea->setObjectName(QStringLiteral("pnl1"));
    dropArea->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    dropArea->setLineWidth(2);
    dropArea->setAutoFillBackground(true);
    QPalette pal = dropArea->palette();
    pal.setColor(QPalette::Window, kPanelColor);
    dropArea->setPalette(pal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dropArea);

    dropIcon = new QLabel(dropArea);
    dropIcon->setObjectName(QStringLiteral("img1"));
    // The picture is drawn at 64 pixels; setScaledContents then shrinks it to fit the label inside
    // the small window.
    dropIcon->setPixmap(Picture(64));
    dropIcon->setScaledContents(true);
    dropIcon->setAlignment(Qt::AlignCenter);
    dropIcon->setToolTip(QStringLiteral("Drag the play URL to here to download the video."));
    // The label fills the window and receives its mouse events, so moving the window, double
    // clicks and the context menu are handled in eventFilter.
    dropIcon->installEventFilter(this);
    auto* inner = new QVBoxLayout(dropArea);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(dropIcon);

    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pm1"));
    NewDownlad1 = menu->addAction(QStringLiteral("New Downlad..."), this, &TFrmDrag::NewDownlad1Click);
    NewDownlad1->setObjectName(QStringLiteral("NewDownlad1"));
    menu->addSeparator();
    OpenHide1 = menu->addAction(QStringLiteral("Open/&Hide Zenbrook"), this, &TFrmDrag::OpenHideAsked);
    OpenHide1->setObjectName(QStringLiteral("OpenHide1"));
    menu->addSeparator();
    Exit1 = menu->addAction(QStringLiteral("E&xit"), this, &TFrmDrag::ExitAsked);
    Exit1->setObjectName(QStringLiteral("Exit1"));

    m_notice = new TCompletionNotice(this);

    hintTimer = new QTimer(this);
    hintTimer->setObjectName(QStringLiteral("tmr1"));
    hintTimer->setSingleShot(true);
    // The 300 ms interval is only a default, since ShowHintLater starts the timer with its own
    // delay.
    hintTimer->setInterval(300);
    connect(hintTimer, &QTimer::timeout, this, &TFrmDrag::ShowHintNow);
}

TFrmDrag::~TFrmDrag() = default;

QPoint TFrmDrag::StartPosition(int screenWidth) {
    // On a screen 1920 pixels wide: 1920 - 240 gives x = 1680, and y is 30.
    return {screenWidth - screenWidth / 8, 30};
}

QPixmap TFrmDrag::Picture(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out on a 64-unit grid and scaled to the requested size: a size of 32
    // gives a scale of 0.5.
    const qreal s = size / 64.0;
    p.scale(s, s);
    // The tray: an open box at the bottom.
    QPen trayPen(QColor(0x2f, 0x3e, 0x46), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(trayPen);
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(8, 38);
    tray.lineTo(8, 56);
    tray.lineTo(56, 56);
    tray.lineTo(56, 38);
    p.drawPath(tray);
    // The arrow going down into it.
    QPainterPath arrow;
    arrow.moveTo(25, 4);
    arrow.lineTo(39, 4);
    arrow.lineTo(39, 26);
    arrow.lineTo(49, 26);
    arrow.lineTo(32, 46);
    arrow.lineTo(15, 26);
    arrow.lineTo(25, 26);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x0b, 0x5d, 0x3b), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0x2e, 0xa8, 0x5f));
    p.drawPath(arrow);
    return pm;
}

void TFrmDrag::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the window is placed as if on a 1024 by 768 screen.
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    move(g.topLeft() + StartPosition(g.width()));
    RetitleMenus(this);
}

void TFrmDrag::TextDropped(const QString& text) {
    DropText = text;
    emit NewDownloadAsked(DropText);
}

void TFrmDrag::NewDownlad1Click() {
    // A web address on the clipboard, plain or secure, alone or in other text, is the one to download.
    const QString address = webAddressIn(QGuiApplication::clipboard()->text());
    // A clipboard with no address leaves DropText unchanged, so the previous address is offered
    // again.
    if (!address.isEmpty()) DropText = address;
    emit NewDownloadAsked(DropText);
}

void TFrmDrag::ShowHintLater(int ms) {
    hintTimer->start(ms);
}

void TFrmDrag::ShowHintNow() {
    // Stopping the timer means a direct call also cancels a balloon still pending.
    hintTimer->stop();
    const QString title =
        LangText(QStringLiteral("Translation"), QStringLiteral("Information"), QStringLiteral("Information"));
    const QString text = LangText(QStringLiteral("Message"), QStringLiteral("Drag"),
                                  QStringLiteral("Drag the play URL to here to download the video."));
    const QString html = QStringLiteral("<table width=\"300\"><tr><td><b>%1</b><br>%2</td></tr></table>")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    // The balloon appears below the middle of the window and stays for 4000 ms.
    QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), html, this, QRect(), 4000);
}

void TFrmDrag::dragEnterEvent(QDragEnterEvent* e) {
    // Text and link lists are both accepted here, since droppedText can read either.
    if (e->mimeData()->hasText() || e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFrmDrag::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasText() || e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFrmDrag::dropEvent(QDropEvent* e) {
    const QString text = droppedText(e->mimeData());
    // A drop that yields no text is ignored and not accepted.
    if (text.isEmpty()) return;
    e->acceptProposedAction();
    // The drag source gets its answer first; the dialog then runs from the event loop.
    QTimer::singleShot(0, this, [this, text] { TextDropped(text); });
}

bool TFrmDrag::eventFilter(QObject* watched, QEvent* e) {
    if (watched != dropIcon) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() != Qt::LeftButton) break;
            m_pressed = true;
            // Records the offset from the window's top-left corner to the press point; the
            // fallback move below uses it.
            m_pressOffset = me->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (!m_pressed || !(me->buttons() & Qt::LeftButton)) break;
            // The window manager moves the window when it can; otherwise the window follows the mouse.
            if (windowHandle() && windowHandle()->startSystemMove())
                m_pressed = false;
            else
                move(me->globalPosition().toPoint() - m_pressOffset);
            return true;
        }
        case QEvent::MouseButtonRelease:
            // Ending the press means later moves without the button held do not drag the window;
            // the event then goes on to the default handling.
            m_pressed = false;
            break;
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) break;
            m_pressed = false;
            // A left double click asks for the dialog just as the menu item does, taking the
            // address from the clipboard when it holds one.
            NewDownlad1Click();
            return true;
        case QEvent::ContextMenu:
            // The menu opens at the event's global position and the event goes no further.
            menu->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
            return true;
        default:
            break;
    }
    return QWidget::eventFilter(watched, e);
}
