/*
 * Builds the player control strip and ties it to a TFFPlayer and the shared TFileListModel. Button
 * clicks, slider moves and TMprisService's commands all end in the same methods. PlayFile and
 * PlayGrowingFile open a file, PlayNext and PlayPrevious walk the list, TogglePause and
 * StopPlayback change state, and UpdatePlayerButtons redraws icons and tooltips from the player
 * and the toggles. The player's reports come back as signals: file-open sets the duration and the
 * seek range, each position report moves the bar, and the end state queues the next file. Video
 * shows in the small panel or in a float window, and moving between them closes the file and
 * reopens it at the same position.
 */
#include "playback/ui/play_panel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRandomGenerator>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include "base/app_paths.h"
#include "base/growing_file.h"
#include "playback/ff_player.h"
#include "playback/file_list_model.h"
#include "playback/ui/video_widget.h"
#include "playback/ui/watch_window.h"
#include "shell/language.h"

namespace {
// A dynamic property on each tool button holds the image index last given by setImage, which
// ImageOf reads back.
constexpr char kImageProperty[] = "imageIndex";

// Looks up key in the Message section through LangText, with def as the default text.
QString msg(const char* key, const char* def) {
    return LangText(QStringLiteral("Message"), QString::fromLatin1(key), QString::fromLatin1(def));
}

// The primary mouse button is down now (Qt already reports the primary button as the left one).
bool IsPrimaryButtonDown() {
    return QGuiApplication::mouseButtons() & Qt::LeftButton;
}
}  // namespace

// The player is created here as the panel's child; files is only borrowed.
TPlayPanel::TPlayPanel(TFileListModel* files, QWidget* parent) : QWidget(parent), m_files(files) {
    setObjectName(QStringLiteral("pnlplayer"));
    m_player = new TFFPlayer(this);
    m_player->setObjectName(QStringLiteral("fplyr1"));

    // Makes a tool button with an object name, flat until hovered, and checkable when it holds an
    // on/off setting.
    auto button = [this](const char* name, bool toggle) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(toggle);
        b->setAutoRaise(true);
        return b;
    };
    btnrandom = button("btnrandom", true);
    btnrandom->setText(QStringLiteral("Shuffle"));
    btnloop = button("btnloop", true);
    btnloop->setText(QStringLiteral("Loop"));
    btnprv = button("btnprv", false);
    btnplay = button("btnplay", false);
    btnplay->setFixedSize(40, 40);
    btnplay->setIconSize(QSize(32, 32));
    btnstop = button("btnstop", false);
    btnnext = button("btnnext", false);
    btnsound = button("btnsound", true);
    btnsound->setToolTip(QStringLiteral("Stop"));
    setImage(btnrandom, imgSequence);
    setImage(btnloop, imgLoopOff);
    // For these buttons setImage picks the icon from the button alone, so the number is only
    // stored in the property.
    setImage(btnprv, 6);
    setImage(btnplay, imgPlay);
    setImage(btnstop, 4);
    setImage(btnnext, 5);
    setImage(btnsound, imgSound);

    trbarsound = new QSlider(Qt::Horizontal, this);
    trbarsound->setObjectName(QStringLiteral("trbarsound"));
    // The volume runs from 0 to 128 and starts at the player's current volume. TMprisService maps
    // this range to 0 to 1.
    trbarsound->setRange(0, 128);
    trbarsound->setFixedWidth(80);
    trbarsound->setValue(m_player->AudioVolume);
    seekBar = new QSlider(Qt::Horizontal, this);
    seekBar->setObjectName(QStringLiteral("trbar1"));
    // onFileOpen replaces this range with the bar's width in pixels.
    seekBar->setRange(0, 100);
    lbltitle = new QLabel(this);
    lbltitle->setObjectName(QStringLiteral("lbltitle"));
    lbltotal = new QLabel(this);
    lbltotal->setObjectName(QStringLiteral("lbltotal"));
    pnlplay = new TVideoWidget(this);
    pnlplay->setObjectName(QStringLiteral("pnlplay"));
    pnlplay->setFixedSize(134, 57);
    // The placeholder shown before a picture arrives also tells that a double click floats the video.
    pnlplay->setToolTip(QStringLiteral("Double-click to open float window to watch video."));
    // Video goes to the small panel until ShowInWatchWindow moves it.
    m_playTarget = pnlplay;
    crbflat = new QCheckBox(QStringLiteral("Float"), this);
    crbflat->setObjectName(QStringLiteral("crbflat"));
    crbflat->setToolTip(QStringLiteral("Play video in a float window."));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(pnlplay);
    for (QToolButton* b : {btnrandom, btnloop, btnprv, btnplay, btnstop, btnnext}) row->addWidget(b);
    row->addWidget(lbltitle);
    row->addWidget(seekBar, 1);
    row->addWidget(lbltotal);
    row->addWidget(btnsound);
    row->addWidget(trbarsound);
    row->addWidget(crbflat);

    connect(pnlplay, &TVideoWidget::DoubleClicked, this, &TPlayPanel::ShowInWatchWindow);
    // Unchecking the box closes the float window, and the window's Closed signal brings the video
    // back to the panel.
    connect(crbflat, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked)
            ShowInWatchWindow();
        else if (m_watch)
            m_watch->close();
    });

    connect(btnplay, &QToolButton::clicked, this, [this] {
        // If a file is open, play toggles pause. Otherwise it reopens the last file if that file
        // still exists, and failing that asks the user for a file.
        if (m_player->IsOpen())
            TogglePause();
        else if (!m_player->LastFileName().isEmpty() && QFileInfo(m_player->LastFileName()).isFile())
            PlayFile(m_player->LastFileName());
        else
            openFileDialog();
    });
    connect(btnstop, &QToolButton::clicked, this, &TPlayPanel::StopPlayback);
    connect(btnnext, &QToolButton::clicked, this, [this] {
        PlayNext();
        UpdatePlayerButtons();
    });
    connect(btnprv, &QToolButton::clicked, this, [this] {
        PlayPrevious();
        UpdatePlayerButtons();
    });
    // The toggles keep their own checked state, so a click only needs the icons and tooltips
    // redrawn.
    connect(btnrandom, &QToolButton::clicked, this, &TPlayPanel::UpdatePlayerButtons);
    connect(btnloop, &QToolButton::clicked, this, &TPlayPanel::UpdatePlayerButtons);
    connect(btnsound, &QToolButton::clicked, this, [this] {
        m_player->Mute = btnsound->isChecked();
        UpdatePlayerButtons();
    });
    connect(trbarsound, &QSlider::valueChanged, this, [this](int v) { m_player->AudioVolume = v; });
    // m_seekDrag is true only while the handle is held, so bar moves caused by position reports or
    // by setValue do not seek.
    connect(seekBar, &QSlider::sliderPressed, this, [this] { m_seekDrag = true; });
    connect(seekBar, &QSlider::sliderReleased, this, [this] { m_seekDrag = false; });
    connect(seekBar, &QSlider::valueChanged, this, [this](int value) {
        // Seeks only during a drag with the primary button down. With a bar maximum of 300 and a
        // file of 120,000,000 us, value 150 seeks to 60,000,000 us. A zero maximum is skipped so
        // there is no division by zero.
        if (m_seekDrag && IsPrimaryButtonDown() && seekBar->maximum() > 0)
            m_player->SeekTo(m_playDuration * value / seekBar->maximum());
    });

    // The file-open report passes pointers for the output size, which onFileOpen fills from the
    // current video target.
    connect(m_player, &TCustomPlayer::OnFileOpen, this,
            [this](qint64 d, int, int, int* sw, int* sh) { onFileOpen(d, sw, sh); });
    connect(m_player, &TCustomPlayer::OnPosition, this, &TPlayPanel::onPosition);
    // A file still downloading opens later: one that cannot be played is reported like any other.
    connect(m_player, &TFFPlayer::OnOpenDone, this, [this](bool ok) {
        UpdatePlayerButtons();
        if (ok) return;
        resetPosition();
        emit PlayFailed(m_player->LastFileName(), m_player->LastError());
    });
    // A file still downloading: while the player waits for its bytes the position says so.
    connect(
        m_player, &TFFPlayer::OnBuffering, this,
        [this](bool buffering) {
            // The connection is queued, so the label is changed in the panel's thread. When
            // buffering ends, the label shows the last known position, or 0 if it is unknown.
            const qint64 position = m_player->LastPosition();
            if (buffering)
                lbltitle->setText(msg("Buffering", "Buffering..."));
            else
                lbltitle->setText(TimeText(position == TFFPlayer::kUnknownTime ? 0 : position) +
                                  QStringLiteral(" /"));
        },
        Qt::QueuedConnection);
    // Raised in the player's event thread: the next file starts from this window's own thread.
    connect(
        m_player, &TCustomPlayer::OnState, this,
        [this](int state) {
            // The queued call runs after this handler returns, so the next file is never opened
            // from inside the player's own state report.
            if (state == psEnd) QMetaObject::invokeMethod(this, &TPlayPanel::PlayNext, Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    // The list never deletes the file the player has open.
    connect(m_player, &TFFPlayer::FileChanged, m_files, &TFileListModel::SetPlayerFile);
}

TPlayPanel::~TPlayPanel() {
    // The file is closed before the player, a child of the panel, is destroyed. The float window
    // has no parent, so it is deleted here.
    m_player->CloseFile(true);
    delete m_watch;
}

int TPlayPanel::ImageOf(const QToolButton* button) {
    // Returns the image index last set by setImage, or 0 for a button that was never given one.
    return button->property(kImageProperty).toInt();
}

void TPlayPanel::setImage(QToolButton* b, int image) {
    b->setProperty(kImageProperty, image);
    // SP_CustomBase stands for no match. Buttons other than the five below keep their current
    // icon, and only the property changes.
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    if (b == btnplay) icon = image == imgPause ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay;
    if (b == btnstop) icon = QStyle::SP_MediaStop;
    if (b == btnnext) icon = QStyle::SP_MediaSkipForward;
    if (b == btnprv) icon = QStyle::SP_MediaSkipBackward;
    if (b == btnsound) icon = image == imgMuted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume;
    if (icon != QStyle::SP_CustomBase) b->setIcon(style()->standardIcon(icon));
}

// Formats microseconds as h:m:s without zero padding. For example, 3,725,000,000 us is 3725 s,
// which gives 1:2:5.
QString TPlayPanel::TimeText(qint64 us) {
    const qint64 seconds = us / 1000000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds - hours * 3600) / 60;
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes).arg(seconds - hours * 3600 - minutes * 60);
}

bool TPlayPanel::PlayGrowingFile(std::shared_ptr<TGrowingFile> file) {
    // A null pointer fails without touching the player or the controls.
    if (!file) return false;
    const QString path = file->Path();
    // librariesReady runs first. If the AV libraries cannot load, no open is tried, and opened
    // reports the failure with the player's last error.
    return opened(librariesReady() && m_player->OpenGrowingFile(file, m_playTarget), path);
}

bool TPlayPanel::PlayFile(const QString& path) {
    return opened(librariesReady() && m_player->OpenFile(path, m_playTarget), path);
}

bool TPlayPanel::librariesReady() {
    // The libraries are loaded once, from LibAV under AppDir; later calls see them as loaded.
    return m_player->AVLibrariesLoaded() || m_player->LoadAVLibraries(AppDir() + QStringLiteral("LibAV"));
}

bool TPlayPanel::opened(bool ok, const QString& path) {
    // A failed open closed what played before: the controls show that nothing plays.
    if (!ok) resetPosition();
    // The buttons are refreshed in both cases, so after a successful open the play button shows
    // pause.
    UpdatePlayerButtons();
    if (!ok) emit PlayFailed(path, m_player->LastError());
    return ok;
}

QString TPlayPanel::PickNextFile() {
    // The model picks the next row from the shuffle and loop toggles. A result of -1 means there
    // is no next row and comes back as an empty path.
    const int next = m_files->PickNext(btnrandom->isChecked(), btnloop->isChecked());
    return next < 0 ? QString() : m_files->Row(next).Path();
}

void TPlayPanel::PlayNext() {
    // A file that cannot be played passes the turn to the next one; each row gets at most one try.
    for (int tries = std::max(1, m_files->RowCount()); tries > 0; --tries) {
        const QString path = PickNextFile();
        if (path.isEmpty()) {
            // The end of the list: what played to its end is closed, so play shows and starts afresh.
            StopPlayback();
            return;
        }
        // A missing file ends the loop, while a file that fails to open passes the turn on. With 3
        // rows there are at most 3 tries, and an empty list still gets one try so the end of the
        // list is reached.
        if (!QFileInfo(path).isFile() || PlayFile(path)) break;
    }
    UpdatePlayerButtons();
}

void TPlayPanel::PlayPrevious() {
    // Nothing has played yet, so there is no previous row.
    if (m_files->CurrentPlayIndex() < 0) return;
    const int previous = m_files->PickPrevious();
    if (previous >= 0) {
        const QString path = m_files->Row(previous).Path();
        if (QFileInfo(path).isFile()) {
            // The play index moves only when the file exists, and it moves before PlayFile, so the
            // row becomes current even if opening fails.
            m_files->SetCurrentPlayIndex(previous);
            PlayFile(path);
        }
    }
    UpdatePlayerButtons();
}

void TPlayPanel::UpdatePlayerButtons() {
    if (m_player->IsOpen()) {
        const bool paused = m_player->IsPaused();
        setImage(btnplay, paused ? imgPlay : imgPause);
        btnplay->setToolTip(paused ? msg("Play", "Play") : msg("Pause", "Pause"));
    } else {
        setImage(btnplay, imgPlay);
    }
    const bool muted = btnsound->isChecked();
    setImage(btnsound, muted ? imgMuted : imgSound);
    btnsound->setToolTip(muted ? msg("CanSound", "Enable Sound") : msg("Mute", "Mute"));
    const bool loop = btnloop->isChecked();
    setImage(btnloop, loop ? imgLoopOn : imgLoopOff);
    btnloop->setToolTip(loop ? msg("NoLoop", "Disable Loop Play.") : msg("CanLoop", "Enable Loop Play."));
    const bool shuffle = btnrandom->isChecked();
    setImage(btnrandom, shuffle ? imgShuffle : imgSequence);
    btnrandom->setToolTip(shuffle ? msg("Sequence", "Sequence Play.") : msg("Shuffle", "Shuffle Play"));
    // Repaints the four buttons whose icons may have changed.
    for (QToolButton* b : {btnplay, btnsound, btnloop, btnrandom}) b->update();
}

void TPlayPanel::TogglePause() {
    m_player->TogglePause();
    UpdatePlayerButtons();
}

void TPlayPanel::StopPlayback() {
    // Closing the file, clearing the last picture and zeroing the bar and the time leave every
    // control showing that nothing plays.
    m_player->CloseFile(true);
    pnlplay->Clear();
    resetPosition();
    UpdatePlayerButtons();
}

void TPlayPanel::resetPosition() {
    setPositionBar(0);
    lbltitle->setText(TimeText(0) + QStringLiteral(" /"));
}

void TPlayPanel::setPositionBar(int value) {
    // The drag flag stays set while the bar moves, so a position report arriving meanwhile leaves it alone.
    m_seekDrag = true;
    seekBar->setValue(value);
    m_seekDrag = false;
}

void TPlayPanel::onFileOpen(qint64 duration, int* screenWidth, int* screenHeight) {
    // The player is told the size of the widget it draws into. With no target, the sizes passed in
    // stay as they are.
    if (m_playTarget) {
        *screenWidth = m_playTarget->width();
        *screenHeight = m_playTarget->height();
    }
    m_playDuration = duration;
    // The range gets one step per pixel of the bar's width at open time, at least 1, so it is
    // never empty.
    seekBar->setMaximum(std::max(1, seekBar->width()));
    lbltotal->setText(TimeText(duration));
    setPositionBar(0);
}

void TPlayPanel::onPosition(qint64 position) {
    // Ignored while the user drags or while setPositionBar runs, and also when the position or the
    // duration is unknown.
    if (position <= 0 || m_playDuration <= 0 || m_seekDrag) return;
    // Multiplied in 64 bits before dividing. For example, with a maximum of 300, position
    // 30,000,000 of 120,000,000 gives 75.
    seekBar->setValue(int(qint64(seekBar->maximum()) * position / m_playDuration));
    lbltitle->setText(TimeText(position) + QStringLiteral(" /"));
}

void TPlayPanel::openFileDialog() {
    const QString filter = QStringLiteral(
        "All support files (*.flv *.psp *.3gp *.mp3 *.mp4 *.mpg *.mpeg *.rm *.rmvb *.wmv *.wma *.avi *.wav "
        "*.mov);;"
        "Flash movie (*.flv);;MPEG (*.mpg *.mpeg *.mp4);;RM (*.rm *.rmvb);;Windows Media Player Media (*.wmv "
        "*.wma);;"
        "MP3 (*.mp3);;All files (*)");
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), QString(), filter);
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) PlayFile(path);
}

void TPlayPanel::reopenIn(TVideoWidget* target) {
    // The position, name and download record are read before closing, so the file can be reopened
    // at the same point in the new target.
    const qint64 position = m_player->LastPosition();
    const QString file = m_player->FileName();
    // A download still running is read through its record of what has arrived, never as a plain file.
    const std::shared_ptr<TGrowingFile> growing = m_player->GrowingFile();
    m_player->CloseFile(true);
    m_playTarget = target;
    // A download still arriving is reopened through its record from the saved position. A
    // completed one is reopened as a plain file by name.
    if (growing && growing->State() != TGrowingFile::EState::Completed) {
        m_player->OpenGrowingFile(growing, target, position);
        return;
    }
    // The seek is skipped when the open fails or when the position was never known.
    if (m_player->OpenFile(file, target) && position != TFFPlayer::kUnknownTime) m_player->SeekTo(position);
}

void TPlayPanel::ShowInWatchWindow() {
    if (!m_player->IsOpen()) return;
    // The window is made once and kept, so later calls reuse it with its connections.
    if (!m_watch) {
        m_watch = new TFrmWatch;
        m_watch->IsPlaying = [this] { return m_player->IsOpen(); };
        m_watch->IsPaused = [this] { return m_player->IsPaused(); };
        connect(m_watch, &TFrmWatch::PauseAsked, this, &TPlayPanel::TogglePause);
        // Closing the window brings the video back to the panel.
        connect(m_watch, &TFrmWatch::Closed, this, &TPlayPanel::ShowInPanel);
        connect(m_watch, &TFrmWatch::FrameSizeChanged, this, [this](int w, int h) {
            // The window's frame size goes straight into the player's FrameWidth and FrameHeight.
            m_player->FrameWidth = w;
            m_player->FrameHeight = h;
        });
    }
    reopenIn(m_watch->videoArea);
    m_watch->setWindowTitle(QFileInfo(m_player->FileName()).fileName());
    m_watch->show();
    // The small panel is cleared so its last frame does not stay behind.
    pnlplay->Clear();
}

void TPlayPanel::ShowInPanel() {
    // The target goes back to the panel even when nothing is open, so the next file plays in the
    // panel.
    m_playTarget = pnlplay;
    if (!m_player->IsOpen()) return;
    reopenIn(pnlplay);
    // The float window's last picture is cleared once the video has moved back.
    if (m_watch) m_watch->videoArea->Clear();
}
