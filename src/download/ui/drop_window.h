#pragma once

#include <QPoint>
#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class TCompletionNotice;

// The drop window: a small always-on-top, semi-transparent picture near the top right corner of the
// screen. An address dragged onto it, or taken from the clipboard by a double click or its menu, asks
// for the New Download dialog. It also hosts the completion notice. It stays usable while the dialog is
// open, so a second address can be dropped into the open dialog.
class TFrmDrag : public QWidget {
    Q_OBJECT
public:
    explicit TFrmDrag(QWidget* parent = nullptr);
    ~TFrmDrag() override;

    // Top left corner on a screen of the given width: near the right edge, 30 pixels from the top.
    static QPoint StartPosition(int screenWidth);
    // The picture: an arrow going down into a tray.
    static QPixmap Picture(int size);

    // The last address dropped or taken from the clipboard; offered again when the clipboard holds none.
    QString DropText;

    // A text was dropped: it becomes the address and the dialog is asked for.
    void TextDropped(const QString& text);
    // "New Downlad...", double click, and the clipboard request: the clipboard's text becomes the address
    // when it contains "http://", then the dialog is asked for.
    void NewDownlad1Click();
    // Shows the "drag here" balloon once after ms milliseconds.
    void ShowHintLater(int ms);
    // The balloon itself (4 seconds).
    void ShowHintNow();
    // The completion notice it hosts (its links play or convert the finished file).
    TCompletionNotice* Notice() const { return m_notice; }

    QFrame* dropArea;
    QLabel* dropIcon;
    QMenu* menu;
    QAction* NewDownlad1;
    QAction* OpenHide1;
    QAction* Exit1;
    QTimer* hintTimer;

signals:
    // Show the main window and open the New Download dialog for address.
    void NewDownloadAsked(const QString& address);
    // "Open/&Hide": hide the main window to the tray when it is on screen, else bring it back.
    void OpenHideAsked();
    // "E&xit": the user wants the program to end.
    void ExitAsked();

protected:
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TCompletionNotice* m_notice;
    QPoint m_pressOffset;
    bool m_pressed = false;
};
