#pragma once

#include <QDialog>
#include <functional>

#include "convert/convert_options.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TCustomAVProbe;

// The "Output Options" dialog: the output format, frame size and folder of one conversion, with an
// advanced pane (channels, sample rate, frame rate, aspect ratio, encoders) that slides out to the right.
class TFrmOutPutOptions : public QDialog {
    Q_OBJECT
public:
    enum { CollapsedWidth = 322, ExpandedWidth = 612, ClientHeight = 375 };

    explicit TFrmOutPutOptions(QWidget* parent = nullptr);

    // The probed input: its description fills the info memo; the builders read its file name.
    void SetProbe(const TCustomAVProbe* probe);

    // The records of the chosen conversion, built from the controls and the probe.
    TOutputOptions GetDialogOutputOptions() const;
    TInputOptions GetDialogInputOptions() const;

    // Whether the folder of a path lies on a CD-ROM; replaceable for tests.
    std::function<bool(const QString& path)> IsOnCdRom;
    static bool PathIsOnCdRom(const QString& path);

    // The ">>" / "<<" button.
    void ToggleAdvanced();

    static QStringList FrameSizeItems();

    QPlainTextEdit* mminfo;
    QButtonGroup* rgformat;  // ids 0..15, the media types' order
    QComboBox* cbsize;
    QLineEdit* edtfolder;
    QPushButton *btnbrowse, *btnok, *btncancel, *btnadvanced;
    QButtonGroup *rgchannel, *rgsamplerate, *rgframerate, *rgaspect, *rgaudioenc, *rgvideoenc;

public slots:
    void accept() override;

private:
    void formatChosen(int index);
    void browseFolder();
    QString typeKey() const;
    void centreOnParent();

    const TCustomAVProbe* m_probe = nullptr;
};
