#pragma once

#include <QDialog>
#include <functional>

#include "shell/config_info.h"

class QLineEdit;
class QPushButton;

// A new download as the dialog hands it over: the Download page makes the task from it.
struct TNewDownloadInfo {
    QString Url;     // a watch page or a file address, as typed
    QString Name;    // the name box as typed; the "<Automatic>" text leaves the naming to the task
    QString Folder;  // the chosen folder with a trailing "/"
};

// The "New Download" dialog: an address, a save folder and a file name.
class TFrmnewdown : public QDialog {
    Q_OBJECT
public:
    using TAddTask = std::function<void(const TNewDownloadInfo&)>;

    TFrmnewdown(const TConfigInfo& cfg, QWidget* owner);
    ~TFrmnewdown() override;

    // The settings record given at the opening (kept for the caller; the dialog itself does not read it).
    TConfigInfo Config;

    QLineEdit* edturl;
    QLineEdit* edtdir;
    QLineEdit* edtName;
    QPushButton* btnbr;
    QPushButton* btndown;
    QPushButton* btncancel;

    // "Download" closes the dialog only when the save folder exists.
    void accept() override;
    // What the dialog asks for, after "Download".
    TNewDownloadInfo Result() const;

    // The "<Automatic>" text of the name box.
    static QString AutoNameText();
    // Opens the dialog for address and waits until it closes; after "Download", addTask receives the
    // request (an empty address included: the Download page answers it). done runs afterwards in every case
    // (the caller shows its Download page). While a dialog is open, a further call only puts its address into
    // the open dialog.
    static void NewDownload(QWidget* owner, const TConfigInfo& cfg, const QString& address,
                            const TAddTask& addTask, const std::function<void()>& done = {});
    // The dialog that is open, or null.
    static TFrmnewdown* OpenDialog();

private:
    void btnbrClick();
};
