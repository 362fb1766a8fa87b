#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

class QMenu;
class QAction;
class TVideoWidget;

// The floating window playback can move into: always on top, no taskbar button, a context menu for pause,
// full screen and close, and a picture that drags the window along.
class TFrmWatch : public QWidget {
    Q_OBJECT
public:
    explicit TFrmWatch(QWidget* parent = nullptr);

    TVideoWidget* videoArea;
    QMenu* menu;
    QAction* Pause1;
    QAction* FullScreen1;
    QAction* closeAction;

    // Answers whether a file is open and whether it is paused; filled by the owner.
    std::function<bool()> IsPlaying;
    std::function<bool()> IsPaused;

    void TogglePauseItem();
    void ToggleFullScreen();
    bool IsFullScreenSized() const;

signals:
    // The "&Pause" item: the owner pauses or resumes.
    void PauseAsked();
    // The window was closed (hidden): the owner moves playback back into its panel.
    void Closed();
    // Full screen was switched: the player's frame-size hint follows the window.
    void FrameSizeChanged(int width, int height);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QRect m_saved;  // geometry before full screen
};
