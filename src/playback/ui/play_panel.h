#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QSlider;
class QToolButton;
class TFFPlayer;
class TFileListModel;
class TVideoWidget;
class TFrmWatch;
class TGrowingFile;

// The player's controls at the bottom of the main window: shuffle, loop, previous, play/pause, stop, next,
// mute, the position and volume bars, and the small video panel. It plays the rows of the files and play
// list in its play order, and keeps the list told which file the player has open.
class TPlayPanel : public QWidget {
    Q_OBJECT
public:
    // files belongs to the caller and outlives the panel.
    explicit TPlayPanel(TFileListModel* files, QWidget* parent = nullptr);
    ~TPlayPanel() override;

    TFFPlayer* Player() const { return m_player; }

    // Plays a path in the play target (loading the libraries first when needed). A failure is reported
    // through PlayFailed, without a modal box, so that nothing waits for the user; answers whether it plays.
    bool PlayFile(const QString& path);
    // Plays a file that is still being downloaded, in the play target. It opens without blocking, waiting
    // for the bytes it needs; a file that cannot be played is reported through PlayFailed. Answers whether
    // the opening began.
    bool PlayGrowingFile(std::shared_ptr<TGrowingFile> file);
    QString PickNextFile();
    void PlayNext();
    void PlayPrevious();
    void UpdatePlayerButtons();
    void TogglePause();
    void StopPlayback();
    // Moves playback into the floating watch window (created on first use) or back into the panel,
    // continuing from the last reported position.
    void ShowInWatchWindow();
    void ShowInPanel();
    TFrmWatch* WatchWindow() const { return m_watch; }

signals:
    // A file could not be played: its path and the player's error text.
    void PlayFailed(const QString& path, const QString& text);

public:
    // "h:m:s" without leading zeros.
    static QString TimeText(qint64 microseconds);

    // Image numbers of the buttons (their pictures are chosen from these).
    enum {
        imgSound = 0,
        imgMuted = 1,
        imgLoopOff = 2,
        imgLoopOn = 3,
        imgSequence = 4,
        imgShuffle = 5,
        imgPlay = 5,
        imgPause = 6
    };
    static int ImageOf(const QToolButton* button);

    QToolButton* btnrandom;
    QToolButton* btnloop;
    QToolButton* btnprv;
    QToolButton* btnplay;
    QToolButton* btnstop;
    QToolButton* btnnext;
    QToolButton* btnsound;
    QSlider* trbarsound;
    QSlider* seekBar;
    QLabel* lbltitle;
    QLabel* lbltotal;
    TVideoWidget* pnlplay;
    QCheckBox* crbflat;

private:
    void setImage(QToolButton* button, int image);
    void onFileOpen(qint64 duration, int* screenWidth, int* screenHeight);
    void onPosition(qint64 position);
    void openFileDialog();
    void setPositionBar(int value);
    void resetPosition();
    bool librariesReady();
    // Brings the controls up to date after an open; a failed one is reported through PlayFailed.
    bool opened(bool ok, const QString& path);
    void reopenIn(TVideoWidget* target);

    TFileListModel* m_files;
    TFFPlayer* m_player;
    TVideoWidget* m_playTarget;
    TFrmWatch* m_watch = nullptr;
    qint64 m_playDuration = 0;
    bool m_seekDrag = false;
};
