#pragma once

#include <QDialog>
#include <functional>

#include "config_info.h"

class QLineEdit;
class QPushButton;

// A new download as the dialog hands it over.
struct TNewDownloadInfo {
    QString Url;       // the page address of the task, watch page or not
    QString FileName;  // the name asked for, ending in ".flv"; empty: the task names the file itself
    QString SaveDir;   // the chosen folder with a trailing "/"
    QString DownURL;   // empty for a watch page (the task looks the file up), else the address itself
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
    // The file name for what the user typed: the automatic text (or nothing) gives empty; otherwise
    // ".flv" is added unless the name already ends in it (in any case).
    static QString FileNameFor(const QString& typed, const QString& autoName);
    // Whether url is a watch page of the site at baseUrl (case-insensitive).
    static bool IsWatchPage(const QString& url, const QString& baseUrl);

    // Opens the dialog for address and waits until it closes; with "Download" and an address, addTask
    // receives the request. done runs afterwards in every case (the caller shows its Download page).
    // While a dialog is open, a further call only puts its address into the open dialog.
    static void NewDownload(QWidget* owner, const TConfigInfo& cfg, const QString& address,
                            const TAddTask& addTask, const std::function<void()>& done = {});
    // The dialog that is open, or null.
    static TFrmnewdown* OpenDialog();

private:
    void btnbrClick();
};
