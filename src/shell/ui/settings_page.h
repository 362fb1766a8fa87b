#pragma once

#include <QWidget>

#include "shell/config_info.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

// Page 4 of the main window: the editor of the settings record, with the tabs "General Settings",
// "Convert Settings" and "Proxy Settings" and the buttons Apply and Reset.
class TSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TSettingsPage(TConfigInfo& cfg, QWidget* parent = nullptr);

    // Reads config.ini into the record and shows the record; pending edits are dropped.
    void Load();
    // Takes the page into the record and writes config.ini. A save folder that does not exist is made;
    // one that cannot be made is refused with a message, and the record keeps its folder.
    void Apply();
    void Reset() { Load(); }
    // Apply when edits are pending (used when the page loses the focus or is left).
    void ApplyIfChanged();

    // The "Close button" group: 0 "Minimize to system tray", 1 "Exit program".
    void SetCloseButtonChoice(int item);
    // The media type chosen under "Convert Settings" (the id of its button), used for conversions that
    // run without the dialog.
    int SelectedMediaType() const;
    // Brings "General Settings" to the front.
    void ShowFirstTab();

    // The controls, under their names, for the main window and for tests.
    QTabWidget* pcoption;
    QLineEdit* edtpath;
    QPushButton* btnbr;
    QCheckBox *chkap, *chkpa, *chkpop, *chkhint, *chkupdate, *chkac;
    QCheckBox* chkdesktop;   // completion notices through the desktop's notification service
    QCheckBox* chkplaydown;  // "Play while downloading": a running download plays once enough has arrived
    QGroupBox* rgclose;
    QButtonGroup* rgcloseItems;
    QSpinBox *sedtpage, *sedtjob;
    QComboBox* cmbsite;  // the site profiles; the item data is the profile's file name without ".ini"
    QGroupBox* rgtype;
    QButtonGroup* rgtypeItems;
    QGroupBox* rgspeed;
    QButtonGroup* rgspeedItems;
    QGroupBox* gbproxy;
    QRadioButton *chknone, *chkhttp, *chksocks, *chknone1, *chkbasic;
    QLineEdit *edthost, *edtport, *edtuser, *edtpwd;
    QPushButton *btnApply, *btnreset;

signals:
    // The record was applied and written (readers that keep copies may refresh them).
    void Applied();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeGeneralTab();
    QWidget* makeConvertTab();
    QWidget* makeProxyTab();
    void fillPage();
    void markChanged();
    void setChanged(bool changed);
    void actbrExecute();
    void fillSiteProfiles();
    void applySiteProfile();

    // A message box that does not wait (start and exit run through Load and Apply).
    void tell(const QString& objectName, const QString& text);

    TConfigInfo& m_cfg;
    bool m_filling = false;
    QString m_toldProfile;            // the unusable profile already reported
    bool m_toldPasswordLost = false;  // the lost password is mentioned once
    bool m_toldKeyProblem = false;    // and a password that cannot be sealed too
};

// The 16 conversion profile labels of the Settings page, in the order of the MediaType setting.
QStringList MediaTypeLabels();
