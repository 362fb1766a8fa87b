/*
 * Builds the floating watch window around one TVideoWidget, with a context menu whose items signal
 * the owner or switch full screen. The owner fills IsPlaying and IsPaused: without IsPlaying, full
 * screen never switches and the pause item keeps its label. Full screen is a frameless window set
 * to the screen's geometry, and closing only hides the window.
 */
#include "playback/ui/watch_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "playback/ui/video_widget.h"
#include "shell/language.h"

namespace {
// Looks up a language text by Latin-1 section and key, passing def as its default.
QString text(const char* section, const char* key, const char* def) {
    return LangText(QString::fromLatin1(section), QString::fromLatin1(key), QString::fromLatin1(def));
}
}  // namespace

TFrmWatch::TFrmWatch(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FrmWatch"));
    setWindowTitle(QStringLiteral("Video Watch"));
    resize(416, 278);
    setAcceptDrops(true);
    videoArea = new TVideoWidget(this);
    videoArea->setObjectName(QStringLiteral("pnl1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(videoArea);

    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pm1"));
    // The pause item's texts live in the language file's "Meesage" section.
    Pause1 = menu->addAction(text("Meesage", "Pause", "&Pause"), this, &TFrmWatch::TogglePauseItem);
    menu->addSeparator();
    FullScreen1 =
        menu->addAction(text("Message", "FullScreen", "&Full Screen"), this, &TFrmWatch::ToggleFullScreen);
    menu->addSeparator();
    closeAction = menu->addAction(text("Message", "Close", "&Close"), this, &QWidget::close);
    videoArea->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(videoArea, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu->popup(videoArea->mapToGlobal(at)); });
    connect(videoArea, &TVideoWidget::DoubleClicked, this, &TFrmWatch::ToggleFullScreen);
    // The filter lets picture drags move the window and lets clicks on the picture give the window
    // focus.
    videoArea->installEventFilter(this);
}

void TFrmWatch::TogglePauseItem() {
    emit PauseAsked();
    // The label is chosen after the signal, so it follows the owner's new pause state.
    if (IsPlaying && IsPlaying())
        Pause1->setText(IsPaused && IsPaused() ? text("Meesage", "Play", "&Play")
                                               : text("Meesage", "Pause", "&Pause"));
}

bool TFrmWatch::IsFullScreenSized() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Full screen is judged by width alone, so a window resized by hand to the screen's width also
    // counts.
    return s && width() == s->geometry().width();
}

void TFrmWatch::ToggleFullScreen() {
    if (!(IsPlaying && IsPlaying())) return;
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    if (IsFullScreenSized()) {
        setWindowFlag(Qt::FramelessWindowHint, false);
        // Restores the geometry saved on entering; show is needed because changing window flags
        // hides the widget.
        setGeometry(m_saved);
        show();
        FullScreen1->setText(text("Message", "FullScreen", "&Full Screen"));
    } else {
        m_saved = geometry();
        setWindowFlag(Qt::FramelessWindowHint, true);
        setGeometry(s->geometry());
        show();
        FullScreen1->setText(text("Message", "ExitFullScreen", "E&xit Full Screen"));
    }
    // Emitted after either branch, so the player's frame-size hint matches the new size.
    emit FrameSizeChanged(width(), height());
}

void TFrmWatch::closeEvent(QCloseEvent* e) {
    // Ignoring the event keeps the window for reuse, and Closed tells the owner to take playback
    // back.
    e->ignore();
    hide();
    emit Closed();
}

bool TFrmWatch::eventFilter(QObject* watched, QEvent* e) {
    // Dragging the picture with the left button alone moves the window.
    if (watched == videoArea && e->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(e);
        // Only a move with the left button alone starts a system move, and only when a native
        // window handle exists.
        if (me->buttons() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    }
    if (watched == videoArea && e->type() == QEvent::MouseButtonPress) setFocus();
    return QWidget::eventFilter(watched, e);
}
