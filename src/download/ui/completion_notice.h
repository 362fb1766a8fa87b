#pragma once

#include <QWidget>
#include <functional>

#include "shell/notice_kind.h"

class QLabel;
class TDesktopNotices;
class QPropertyAnimation;
class QPushButton;
class QTimer;

// The pop-up notice shown when a download or a conversion completes: a small frameless window near the
// tray corner with a title, a text and up to two links. It slides in, stays a while and hides itself, or
// hides on a click. It never takes the keyboard focus from the window the user is typing in.
class TCompletionNotice : public QWidget {
    Q_OBJECT
public:
    // Kinds of notice: what the left link does.
    static constexpr TNoticeKind nkConvert = TNoticeKind::Convert;
    static constexpr TNoticeKind nkPlay = TNoticeKind::Play;

    explicit TCompletionNotice(QWidget* parent = nullptr);

    // Fills and pops up the notice. Convert offers "Convert", Play "Play", None no left link;
    // the right link is "Open Folder". A carriage return in text breaks the line.
    // With a desktop notification service chosen (SetDesktop, and its setting on), the notice goes there
    // instead, and this window shows only when the service does not take it.
    void ShowNotice(TNoticeKind kind, const QString& file, const QString& text);
    // Routes notices to the desktop's notification service; its actions act as this notice's links, on
    // the file of their own notice.
    void SetDesktop(TDesktopNotices* desktop);

    // The newest notice's kind and file: the links of a notice still on screen act on them.
    TNoticeKind MsgType = TNoticeKind::None;
    QString FileName;
    QString Title;
    int StayTime = 5000;  // ms on screen after the slide
    int SlideTime = 500;  // ms of the slide in

    // Left link of kind 1: convert the file with the output-options dialog.
    std::function<void(const QString& path)> OnConvertFile;
    // Left link of kind 2: stop what the player has open and play the file.
    std::function<void(const QString& path)> OnPlayFile;

    // The links' captions: kind 1 "Convert", kind 2 "Play", other kinds none; "Open Folder".
    static QString LeftCaption(TNoticeKind kind);
    static QString RightCaption();

    // The link actions (a missing file or folder makes them do nothing).
    void LeftLinkClick();
    void RightLinkClick();

    // Where the notice comes to rest on a screen's available area.
    QPoint RestPosition(const QRect& available) const;

    QLabel* lbltitle;
    QLabel* lbltext;
    QPushButton* lnkleft;
    QPushButton* lnkright;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Fills and slides in this window.
    void showOwn(TNoticeKind kind, const QString& file, const QString& text);

    TDesktopNotices* m_desktop = nullptr;
    QTimer* m_stay;
    QPropertyAnimation* m_slide;
};
