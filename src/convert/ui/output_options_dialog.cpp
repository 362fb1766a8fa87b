/*
 * Builds and runs the modal dialog that picks the output of one conversion from a probed input
 * file. The constructor lays out two side-by-side panes: the basic pane is fixed at
 * CollapsedWidth, and the advanced pane lies beyond it, so it shows only once ToggleAdvanced
 * widens the dialog. SetProbe should be called before the dialog is shown and before either
 * builder, because the info memo, the CD-ROM check in accept and both option records read the
 * probe's file name. After the dialog is accepted, GetDialogOutputOptions and
 * GetDialogInputOptions turn the checked controls into the records that are queued.
 */
#include "convert/ui/output_options_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QVBoxLayout>

#include "base/file_utils.h"
#include "convert/conversion_profiles.h"
#include "convert/custom_av_probe.h"

namespace {

// Shown in the folder field until a folder is browsed; accept and GetDialogOutputOptions treat
// this exact text as "write next to the input".
const QString kSameAsInput = QStringLiteral("<Same As Input>");

// Button ids are the item indexes, so an id of 0 is always the first item ("Auto" in every
// advanced group), and `columns` wraps the buttons row by row. For example, with 5 items and 3
// columns, item 4 lands at row 1, column 1. Item 0 starts checked, so `items` must not be empty.
QGroupBox* radioGroup(const QString& title, const QStringList& items, QButtonGroup*& group, int columns,
                      QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(6, 2, 6, 2);
    grid->setSpacing(2);
    group = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items.at(i), box);
        group->addButton(b, i);
        grid->addWidget(b, i / columns, i % columns);
    }
    group->button(0)->setChecked(true);
    return box;
}

// Returns an empty string when nothing is checked, which none of the label comparisons below
// match.
QString checkedText(const QButtonGroup* group) {
    const QAbstractButton* b = group->checkedButton();
    return b ? b->text() : QString();
}

}  // namespace

QStringList TFrmOutPutOptions::FrameSizeItems() {
    return {"Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",
            "704x576 - 4cif",     "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",
            "800x600 - svga",     "1024x768 - xga",     "1600x1200 - uxga",   "2048x1536 - qxga",
            "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",  "852x480 - wvga",
            "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
            "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga",
            "320x200 - cga",      "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",
            "1920x1080 - hd1080"};
}

TFrmOutPutOptions::TFrmOutPutOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmOutPutOptions"));
    setWindowTitle(QStringLiteral("Output Options"));
    setModal(true);
    // Defaults to the real volume check; the member can be reassigned, and accept skips the check
    // when it is empty.
    IsOnCdRom = &TFrmOutPutOptions::PathIsOnCdRom;

    // Two panes side by side; the dialog's width decides whether the advanced one shows.
    auto* left = new QWidget(this);
    left->setGeometry(0, 0, CollapsedWidth, ClientHeight);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(6, 6, 6, 6);
    lv->setSpacing(4);

    auto* info = new QGroupBox(QStringLiteral("Source Media File Info"), left);
    auto* iv = new QVBoxLayout(info);
    iv->setContentsMargins(4, 2, 4, 4);
    mminfo = new QPlainTextEdit(info);
    mminfo->setObjectName(QStringLiteral("mminfo"));
    mminfo->setReadOnly(true);
    mminfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    iv->addWidget(mminfo);
    lv->addWidget(info, 1);

    QStringList formats;
    for (const TMediaType& t : MediaTypes()) formats << t.DialogLabel;
    lv->addWidget(radioGroup(QStringLiteral("Output Formats"), formats, rgformat, 4, left));
    connect(rgformat, &QButtonGroup::idClicked, this, &TFrmOutPutOptions::formatChosen);

    auto* sizeBox = new QGroupBox(QStringLiteral("Video Frame Size"), left);
    auto* sv = new QVBoxLayout(sizeBox);
    sv->setContentsMargins(4, 2, 4, 4);
    cbsize = new QComboBox(sizeBox);
    cbsize->setObjectName(QStringLiteral("cbsize"));
    cbsize->addItems(FrameSizeItems());
    cbsize->setCurrentIndex(0);
    sv->addWidget(cbsize);
    lv->addWidget(sizeBox);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Output Folder:"), left));
    edtfolder = new QLineEdit(kSameAsInput, left);
    edtfolder->setObjectName(QStringLiteral("edtfolder"));
    edtfolder->setReadOnly(true);
    folderRow->addWidget(edtfolder, 1);
    btnbrowse = new QPushButton(QStringLiteral("..."), left);
    btnbrowse->setObjectName(QStringLiteral("btnbrowse"));
    btnbrowse->setToolTip(QStringLiteral("Change output folder"));
    btnbrowse->setFixedWidth(28);
    connect(btnbrowse, &QPushButton::clicked, this, &TFrmOutPutOptions::browseFolder);
    folderRow->addWidget(btnbrowse);
    lv->addLayout(folderRow);

    auto* buttons = new QHBoxLayout;
    btnadvanced = new QPushButton(QStringLiteral(">>"), left);
    btnadvanced->setObjectName(QStringLiteral("btnadvanced"));
    btnadvanced->setToolTip(QStringLiteral("Show advanced options"));
    connect(btnadvanced, &QPushButton::clicked, this, &TFrmOutPutOptions::ToggleAdvanced);
    buttons->addWidget(btnadvanced);
    buttons->addStretch(1);
    btnok = new QPushButton(QStringLiteral("OK"), left);
    btnok->setObjectName(QStringLiteral("btnok"));
    btnok->setDefault(true);
    connect(btnok, &QPushButton::clicked, this, &TFrmOutPutOptions::accept);
    buttons->addWidget(btnok);
    btncancel = new QPushButton(QStringLiteral("Cancel"), left);
    btncancel->setObjectName(QStringLiteral("btncancel"));
    connect(btncancel, &QPushButton::clicked, this, &TFrmOutPutOptions::reject);
    buttons->addWidget(btncancel);
    lv->addLayout(buttons);

    auto* right = new QWidget(this);
    right->setGeometry(CollapsedWidth, 0, ExpandedWidth - CollapsedWidth, ClientHeight);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 6, 6, 6);
    rv->setSpacing(4);
    rv->addWidget(
        radioGroup(QStringLiteral("Audio Channel"), {"Auto", "Mono", "Stereo"}, rgchannel, 3, right));
    rv->addWidget(radioGroup(QStringLiteral("Audio Sample Rate (Hz)"),
                             {"Auto", "8000", "11025", "22050", "44100"}, rgsamplerate, 3, right));
    rv->addWidget(radioGroup(QStringLiteral("Video Frame Rate (FPS)"), {"Auto", "10", "15", "25", "30"},
                             rgframerate, 3, right));
    rv->addWidget(radioGroup(QStringLiteral("Aspect Ratio"), {"Auto", "4:3", "16:9", "37:20", "47:20"},
                             rgaspect, 3, right));
    rv->addWidget(radioGroup(QStringLiteral("Audio Encoder"), {"Auto", "AAC", "AC3", "FLAC", "MP3"},
                             rgaudioenc, 3, right));
    rv->addWidget(
        radioGroup(QStringLiteral("Video Encoder"), {"Auto", "DivX", "XviD", "X264"}, rgvideoenc, 4, right));
    rv->addStretch(1);

    // The dialog starts collapsed, so only the left pane fits inside it.
    setFixedSize(CollapsedWidth, ClientHeight);
    centreOnParent();
}

void TFrmOutPutOptions::SetProbe(const TCustomAVProbe* probe) {
    m_probe = probe;
    // A null probe clears the memo. The builders then fall back to an empty input file name.
    mminfo->setPlainText(probe ? probe->GetInfoText() : QString());
}

void TFrmOutPutOptions::centreOnParent() {
    const QWidget* p = parentWidget();
    if (!p) return;
    const QRect r = p->frameGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
}

// Toggles on the current width rather than on a flag, so any other width counts as collapsed. The
// dialog moves 150 pixels left when it widens and back right when it narrows, so it grows toward
// both sides instead of only to the right. The button text and tooltip are then set from the new
// width.
void TFrmOutPutOptions::ToggleAdvanced() {
    if (width() == ExpandedWidth) {
        setFixedSize(CollapsedWidth, ClientHeight);
        move(x() + 150, y());
    } else {
        setFixedSize(ExpandedWidth, ClientHeight);
        move(x() - 150, y());
    }
    const bool expanded = width() == ExpandedWidth;
    btnadvanced->setText(expanded ? QStringLiteral("<<") : QStringLiteral(">>"));
    btnadvanced->setToolTip(expanded ? QStringLiteral("Hide advanced options")
                                     : QStringLiteral("Show advanced options"));
}

// Picks a default frame size for the format whose button was clicked, using the button's label.
// For example, clicking "3GP" selects "176x144 - qcif", and any label not listed here resets the
// size to "Auto - Original". The user can still change the size afterward.
void TFrmOutPutOptions::formatChosen(int index) {
    const QString label = rgformat->button(index) ? rgformat->button(index)->text() : QString();
    QString size = QStringLiteral("Auto - Original");
    if (label == QLatin1String("iPod") || label == QLatin1String("PSP") || label == QLatin1String("FLV"))
        size = QStringLiteral("320x240 - qvga");
    else if (label == QLatin1String("3GP"))
        size = QStringLiteral("176x144 - qcif");
    else if (label == QLatin1String("iphone"))
        size = QStringLiteral("640x480 - vga");
    else if (label == QLatin1String("VCD"))
        size = QStringLiteral("352x288 - cif");
    // findText needs an exact match with an entry of FrameSizeItems, so these strings must stay
    // identical to that list.
    cbsize->setCurrentIndex(cbsize->findText(size));
}

void TFrmOutPutOptions::browseFolder() {
    const QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose save folder"), start,
                                                          QFileDialog::ShowDirsOnly);
    // A cancelled folder chooser returns an empty string and leaves the field unchanged. A chosen
    // folder is stored with IncludeBackslash applied.
    if (!dir.isEmpty()) edtfolder->setText(IncludeBackslash(dir));
}

// A directory path is tested as itself, and a file path is tested through its parent folder. The
// path counts as a CD-ROM only if its volume is valid, read-only and reports an iso9660 or udf
// filesystem type. An unmounted or unknown path returns false.
bool TFrmOutPutOptions::PathIsOnCdRom(const QString& path) {
    QString dir = QFileInfo(path).absolutePath();
    if (QFileInfo(path).isDir()) dir = path;
    const QStorageInfo volume(dir);
    if (!volume.isValid()) return false;
    const QByteArray fs = volume.fileSystemType().toLower();
    return volume.isReadOnly() && (fs == "iso9660" || fs == "udf");
}

// Refuses to close while the output would land on a CD-ROM. With "<Same As Input>" it tests the
// input file's own path; otherwise it tests the browsed folder. The information box is modal, and
// the early return keeps the dialog open so a folder can be chosen. On success the dialog is left
// at its expanded width and re-centred before QDialog::accept closes it.
void TFrmOutPutOptions::accept() {
    const QString folder = edtfolder->text();
    const QString tested = folder == kSameAsInput ? (m_probe ? m_probe->GetFileName() : QString()) : folder;
    if (!tested.isEmpty() && IsOnCdRom && IsOnCdRom(tested)) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Zenbrook"),
                        QStringLiteral("Input folder is located in CD-ROM, please select output folder."),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("CdRomMessage"));
        box.exec();
        return;
    }
    setFixedSize(ExpandedWidth, ClientHeight);
    centreOnParent();
    QDialog::accept();
}

// The media-type key of the checked format button, passed through TypeKeyOf;
// GetDialogOutputOptions uses it for the type rule and the file-name suffix.
QString TFrmOutPutOptions::typeKey() const {
    return TypeKeyOf(checkedText(rgformat));
}

// Each advanced group whose checked id is 0 ("Auto") leaves its field at the TOutputOptions
// default.
TOutputOptions TFrmOutPutOptions::GetDialogOutputOptions() const {
    TOutputOptions o;
    // The channel ids double as channel counts: Mono is id 1 and Stereo is id 2.
    if (rgchannel->checkedId() > 0) o.AudioChannels = rgchannel->checkedId();
    if (rgsamplerate->checkedId() > 0) {
        bool ok = false;
        const int rate = checkedText(rgsamplerate).toInt(&ok);
        // Reads the rate from the button text, so "44100" gives 44100; a label that does not parse
        // as an integer falls back to 22050.
        o.AudioSampleRate = ok ? rate : 22050;
    }
    // Keeps only the text before the first space, so "640x480 - vga" becomes "640x480"; index 0,
    // "Auto - Original", sets nothing.
    if (cbsize->currentIndex() > 0) o.FrameSize = cbsize->currentText().section(QLatin1Char(' '), 0, 0);
    if (rgframerate->checkedId() > 0) o.FrameRate = checkedText(rgframerate);
    if (rgaspect->checkedId() > 0) o.FrameAspectRatio = checkedText(rgaspect);
    const QString video = checkedText(rgvideoenc);
    // DivX is written as the mpeg4 codec with a DIVX tag, while XviD and X264 name their own
    // libraries. "Auto" leaves the codec unset.
    if (video == QLatin1String("DivX")) {
        o.VideoCodec = QStringLiteral("mpeg4");
        o.VideoTag = QStringLiteral("DIVX");
    } else if (video == QLatin1String("XviD")) {
        o.VideoCodec = QStringLiteral("libxvid");
    } else if (video == QLatin1String("X264")) {
        o.VideoCodec = QStringLiteral("libx264");
    }
    const QString audio = checkedText(rgaudioenc);
    if (audio == QLatin1String("AAC"))
        o.AudioCodec = QStringLiteral("libfaac");
    else if (audio == QLatin1String("AC3"))
        o.AudioCodec = QStringLiteral("ac3");
    else if (audio == QLatin1String("FLAC"))
        o.AudioCodec = QStringLiteral("flac");
    else if (audio == QLatin1String("MP3"))
        o.AudioCodec = QStringLiteral("libmp3lame");

    const QString key = typeKey();
    // Runs after every control value has been set, with the Dialog builder.
    ApplyTypeRule(o, key, TProfileBuilder::Dialog);
    o.Timestamp = 0;
    // An empty folder is passed for "<Same As Input>". The name suffix depends on both the type
    // key and the TargetNorm the type rule left behind.
    const QString folder = edtfolder->text() == kSameAsInput ? QString() : edtfolder->text();
    o.FileName = MakeOutputFileName(m_probe ? m_probe->GetFileName() : QString(), folder,
                                    OutputNameSuffix(key, o.TargetNorm));
    o.DisableSubtitle = true;
    return o;
}

TInputOptions TFrmOutPutOptions::GetDialogInputOptions() const {
    TInputOptions i;
    if (m_probe) {
        i.FileName = m_probe->GetFileName();
        i.FileFormat = m_probe->ForcedFormat();
    }
    // The extra input options are chosen by the lower-cased label of the checked format. Without a
    // probe, the file name and forced format stay at their defaults.
    i.ExtOptions = InputExtOptionsFor(checkedText(rgformat).toLower());
    return i;
}
