/*
 * Tests the Convert page on its own, with a private conversion queue and a config whose AppDir is
 * the fixture's folder. A Sink listens to the page's OutputReady and NoticeRequested signals and
 * to its log, so each test can check what the page handed on once a conversion ends. Conversions
 * enter through ConvertWithSettings, AddConvertTask and ConvertWithDialog, and a slow task is
 * paused so that later ones queue behind it. The output options dialog is also driven directly to
 * check the records it builds. All tests share m_cfg, and the ones that clear Speed set it back to
 * true.
 */
#include <QtTest>

#include <QMenu>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "base/file_utils.h"
#include "convert/av_probe.h"
#include "convert/conversion_queue.h"
#include "convert/ffmpeg_vcl.h"
#include "convert/ui/convert_page.h"
#include "convert/ui/output_options_dialog.h"
#include "media_fixture.h"

namespace {

// One OutputReady emission, with its four texts kept in the signal's order: name, type, size,
// folder.
struct FileRow {
    QString name, type, size, folder;
};

// What the page hands to the Files list and the notice, and every text its log showed.
struct Sink {
    // One entry per OutputReady, in the order the page emitted them.
    QList<FileRow> rows;
    // Notice kind (as int) and file for each NoticeRequested; the matching text sits at the same
    // index in noticeTexts.
    QList<QPair<int, QString>> notices;
    QStringList noticeTexts;
    // Everything the log showed, kept even after the page clears the widget.
    QString log;

    // Each connection uses page.mmlog as its context object, so it is dropped when that log widget
    // is destroyed.
    void attach(TConvertPage& page) {
        QObject::connect(&page, &TConvertPage::OutputReady, page.mmlog,
                         [this](const QString& n, const QString& t, const QString& s, const QString& f) {
                             rows << FileRow{n, t, s, f};
                         });
        QObject::connect(&page, &TConvertPage::NoticeRequested, page.mmlog,
                         [this](TNoticeKind kind, const QString& file, const QString& text) {
                             notices << qMakePair(int(kind), file);
                             noticeTexts << text;
                         });
        // The page empties its log when the queue is done; keep all it showed.
        QObject::connect(page.mmlog, &QPlainTextEdit::textChanged, page.mmlog, [this, &page] {
            // Each change appends the whole current text, so earlier lines repeat; the tests only
            // search this with contains.
            const QString text = page.mmlog->toPlainText();
            // Empty text, as when the page clears its log, is skipped so clearing adds nothing.
            if (!text.isEmpty() && !log.endsWith(text)) log += text + '\n';
        });
    }
};

int rowCount(const TConvertPage& page) {
    return page.lvconvert->model()->rowCount();
}

QModelIndex cell(const TConvertPage& page, int row, int column = 0) {
    return page.lvconvert->model()->index(row, column);
}

QString cellText(const TConvertPage& page, int row, int column) {
    return cell(page, row, column).data().toString();
}

// The row's state (stPaused, stConverting, stDone…) is a custom role on column 0, not display
// text.
int rowState(const TConvertPage& page, int row) {
    return cell(page, row).data(TConvertPage::StateRole).toInt();
}

// Paused and converting rows carry an icon; waiting rows and failed ones have none.
bool rowHasIcon(const TConvertPage& page, int row) {
    return !cell(page, row).data(Qt::DecorationRole).isNull();
}

// Adds the whole row to the selection without clearing what is already selected.
void selectRow(TConvertPage& page, int row) {
    page.lvconvert->selectionModel()->select(cell(page, row),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Matches the button text exactly, returning nullptr when no button in the group has it.
QAbstractButton* buttonWithText(QButtonGroup* group, const QString& text) {
    for (QAbstractButton* b : group->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

class TestConvertPage : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    // m_flv is 1 s at 160x120; m_longer is 3 s at 320x240, long enough to be paused mid-run.
    QString m_flv, m_longer;
    // Shared by every test; Speed is changed and restored around the slower runs.
    TConfigInfo m_cfg;

private slots:
    // Both clips use FLV video and ADPCM SWF sound at 22050 Hz.
    void initTestCase() {
        m_flv = m_media.makeClip("clip.flv", 1, "25", "160x120", true,
                                 {"-c:v", "flv", "-c:a", "adpcm_swf", "-ar", "22050"});
        m_longer = m_media.makeClip("longer.flv", 3, "25", "320x240", true,
                                    {"-c:v", "flv", "-c:a", "adpcm_swf", "-ar", "22050"});
        QVERIFY(!m_flv.isEmpty() && !m_longer.isEmpty());
        // Passing an empty name gives the fixture's folder itself.
        m_cfg.AppDir = m_media.path(QString());
    }

    void convertWithSettingsEndsInFilesRowAndNotice() {
        TConversionQueue queue;
        TConvertPage page(m_cfg, queue);
        Sink sink;
        sink.attach(page);
        bool shown = false;
        QObject::connect(&page, &TConvertPage::ShowRequested, [&] { shown = true; });
        TConfigInfo& cfg = m_cfg;
        cfg.Speed = false;                      // Quality: x264, slow enough to pause
        // The output lands beside the input as <base>_(new).avi.
        page.ConvertWithSettings(m_longer, 7);  // AVI
        QVERIFY(shown);
        QCOMPARE(rowCount(page), 1);
        QCOMPARE(cellText(page, 0, TConvertPage::colInput), QString("longer.flv"));
        // Total time is shown in whole seconds: the 3 s clip reads "3".
        QCOMPARE(cellText(page, 0, TConvertPage::colTotalTime), QString("3"));
        QCOMPARE(cellText(page, 0, TConvertPage::colFileSize), QString::number(QFileInfo(m_longer).size()));
        QCOMPARE(cellText(page, 0, TConvertPage::colOutput), QString("longer_(new).avi"));
        QVERIFY(page.mmlog->toPlainText().contains("***File has been added to convert list."));

        // Pausing marks the running row; the commands that change the list wait for the queue.
        page.PauseClick();
        QCOMPARE(rowState(page, 0), int(TConvertPage::stPaused));
        QVERIFY(rowHasIcon(page, 0));
        QCOMPARE(page.PauseItem->text(), QString("Res&ume"));
        // PauseItem itself now reads "Res&ume", so any separate Resume action must be hidden for
        // the count to be one.
        int resumeItems = 0;  // the menu says "Resume" once
        for (QAction* a : page.pmconvert->actions()) resumeItems += a->isVisible() && a->text() == "Res&ume";
        QCOMPARE(resumeItems, 1);
        selectRow(page, 0);
        page.UpdateActions();
        QVERIFY(page.actResume->isEnabled());
        QVERIFY(!page.actRemove->isEnabled() && !page.actRemoveAll->isEnabled());
        // Nothing reaches the Files list during 200 ms paused, which shows the pause holds the
        // run.
        QTest::qWait(200);
        QVERIFY(sink.rows.isEmpty());
        page.ResumeClick();
        QCOMPARE(rowState(page, 0), int(TConvertPage::stConverting));
        QCOMPARE(page.PauseItem->text(), QString("&Pause"));
        for (QAction* a : page.pmconvert->actions())
            if (a->text() == "Res&ume" && a != page.PauseItem) QVERIFY(a->isVisible());

        // The 20 s limit leaves room for the slower quality encode.
        QTRY_COMPARE_WITH_TIMEOUT(sink.rows.size(), 1, 20000);
        const QString out = m_media.path("longer_(new).avi");
        QVERIFY(QFileInfo(out).size() > 0);
        QCOMPARE(sink.rows[0].name, QString("longer_(new).avi"));
        QCOMPARE(sink.rows[0].type, QString("avi"));
        // Size is formatted by FormatMegabytes, and the folder gets a trailing separator from
        // IncludeBackslash.
        QCOMPARE(sink.rows[0].size, FormatMegabytes(QFileInfo(out).size()));
        QCOMPARE(sink.rows[0].folder, IncludeBackslash(QFileInfo(out).absolutePath()));
        // Kind 2 is the notice sent for a finished conversion, carrying the output's full path.
        QCOMPARE(sink.notices, (QList<QPair<int, QString>>{{2, out}}));
        // "\r" separates the notice's three lines.
        QCOMPARE(sink.noticeTexts[0], QString("longer.flv\rhas been converted to \rlonger_(new).avi"));
        QVERIFY(sink.log.contains("#0.2: "));  // the engine's information lines, numbered by task
        TAVProbe probe;
        QVERIFY(probe.LoadFile(out));
        QCOMPARE(probe.VideoCount(), 1);
        // The queue is done: the finished task stays listed, with its log, until removed.
        QTRY_VERIFY_WITH_TIMEOUT(!queue.Component().Busy(), 5000);
        QTest::qWait(100);  // the end of the run is handled on the page's thread
        QCOMPARE(rowCount(page), 1);
        QCOMPARE(rowState(page, 0), int(TConvertPage::stDone));
        QCOMPARE(cellText(page, 0, TConvertPage::colProgress), QString("100%"));
        QVERIFY(page.mmlog->toPlainText().contains("***File has been added to convert list."));
        // The finished task is still counted by the queue's component, not only listed on the
        // page.
        QCOMPARE(queue.Component().TaskCount(), 1);
        // A later file runs on its own; the finished one is not converted again.
        page.ConvertWithSettings(m_flv, 12);  // MP3
        // The MP3 adds just one row; notices reaching exactly two shows the done AVI was not run
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(sink.rows.size(), 2, 20000);
        QCOMPARE(sink.rows[1].name, QString("clip_(new).mp3"));
        QCOMPARE(sink.notices.size(), 2);
        QCOMPARE(rowCount(page), 2);
        selectRow(page, 0);
        page.UpdateActions();
        // Remove All is enabled again once the queue is idle.
        QVERIFY(page.actRemoveAll->isEnabled());
        page.RemoveAllClick();
        QCOMPARE(rowCount(page), 0);
        // Removing rows also removes their tasks from the component.
        QCOMPARE(queue.Component().TaskCount(), 0);
        cfg.Speed = true;
    }

    void failuresShowInTheLogAndTheQueueGoesOn() {
        TConversionQueue queue;
        TConvertPage page(m_cfg, queue);
        Sink sink;
        sink.attach(page);
        // A file that cannot be opened is logged as a load error and never gets a row.
        page.ConvertWithSettings(m_media.path("missing.flv"));
        QVERIFY(page.mmlog->toPlainText().contains("***File load error: "));
        QCOMPARE(rowCount(page), 0);

        // A longer task runs paused while the others join the queue behind it.
        page.ConvertWithSettings(m_longer, 7);  // AVI
        // With the first task held, the three tasks added below wait behind it.
        page.PauseClick();
        // The AddConvertTask calls below run while the queue's own probe holds m_flv, and the
        // probe is closed after them.
        TAVProbe& probe = queue.Component().Probe();
        QVERIFY(probe.LoadFile(m_flv));
        TInputOptions in;
        in.FileName = m_flv;
        TOutputOptions unknown;  // refused when the output is created: no row, no task
        unknown.FileName = m_media.path("u.avi");
        unknown.VideoCodec = "nosuchcodec";
        TOutputOptions h263;  // accepted, fails when the run opens its encoder
        h263.FileName = m_media.path("h.3gp");
        h263.VideoCodec = "h263";
        h263.FrameSize = "320x240";
        TOutputOptions good;
        good.FileName = m_media.path("g.wav");
        good.DisableVideo = true;
        // Added in this order, the refused task leaves rows longer, h263, good, so g.wav is row 2
        // and h263 is row 1.
        page.AddConvertTask(in, h263);
        page.AddConvertTask(in, unknown);
        page.AddConvertTask(in, good);
        probe.Close();
        // The refusal is logged together with the engine's own message naming the codec.
        QVERIFY(page.mmlog->toPlainText().contains(
            "\n***Cannot do convert, error: new_video_stream fail: Unknown encoder 'nosuchcodec'\n"));
        QCOMPARE(rowCount(page), 3);
        QCOMPARE(queue.Component().TaskCount(), 3);
        QCOMPARE(cellText(page, 2, TConvertPage::colOutput), QString("g.wav"));
        // Waiting rows show no state until their task runs.
        QVERIFY(!rowHasIcon(page, 2));
        page.ResumeClick();

        // Only longer and g.wav produce rows; the h263 task fails between them.
        QTRY_COMPARE_WITH_TIMEOUT(sink.rows.size(), 2, 20000);
        // The earlier test left longer_(new).avi in the same folder, so the page picks the
        // numbered name (new_1).
        QCOMPARE(sink.rows[0].name, QString("longer_(new_1).avi"));
        QCOMPARE(sink.rows[1].name, QString("g.wav"));
        QCOMPARE(sink.rows[1].type, QString("wav"));
        QVERIFY(QFileInfo(m_media.path("g.wav")).size() > 0);
        // The page has no parent, so window() is the page itself and the error box is its child.
        auto* box = page.window()->findChild<QMessageBox*>("ConvertError");
        QVERIFY(box);
        QVERIFY(box->text().startsWith("Error while opening codec for output stream"));
        // "#1.0" numbers the failing h263 task's engine lines as task 1.
        QVERIFY(sink.log.contains("#1.0: Error while opening codec for output stream"));
        QTRY_VERIFY_WITH_TIMEOUT(!queue.Component().Busy(), 5000);
        QTest::qWait(100);
        QCOMPARE(rowCount(page), 3);    // ended tasks stay until removed
        QVERIFY(!rowHasIcon(page, 1));  // failed: no longer converting
        // Closed here so the box does not outlive the page it belongs to.
        box->close();
    }

    // Convert To.. from the Files page on a file that does not open: the user is told there, not only
    // in the Convert page's log, and nothing is queued.
    void convertToOnABadFileIsShownWhereTheUserIs() {
        TConversionQueue queue;  // outlives the window and its page
        QWidget window;
        // The window owns the page and destroys it, before the queue declared above it.
        TConvertPage* page = new TConvertPage(m_cfg, queue, &window);
        bool convertPageShown = false;
        QObject::connect(page, &TConvertPage::ShowRequested, [&] { convertPageShown = true; });
        const QString bad = m_media.path("bad.flv");
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 4096 bytes of 'x', which the probe cannot open as media.
            f.write(QByteArray(4096, 'x'));
        }
        page->ConvertWithDialog(bad);
        // No dialog is left behind for a file that failed to load.
        QVERIFY(!page->Dialog());
        auto* box = window.findChild<QMessageBox*>("ConvertError");
        QVERIFY(box);
        QVERIFY2(box->text().contains("bad.flv"), qPrintable(box->text()));
        QVERIFY(box->isVisible());  // opened, not run: the call above has returned
        QCOMPARE(page->lvconvert->model()->rowCount(), 0);
        QVERIFY(page->mmlog->toPlainText().contains("***File load error: "));
        // The failure stays on the calling page; the Convert page is not brought forward.
        QVERIFY(!convertPageShown);
        box->close();
    }

    void dialogBuildsTheChosenRecords() {
        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_flv));
        TFrmOutPutOptions dlg;
        // The info pane lists the probed input, including its file name.
        dlg.SetProbe(&probe);
        QVERIFY(dlg.mminfo->toPlainText().contains("clip.flv"));
        QCOMPARE(dlg.width(), int(TFrmOutPutOptions::CollapsedWidth));
        QCOMPARE(dlg.edtfolder->text(), QString("<Same As Input>"));
        // Output names are built from the input's folder and base name, plus "_(new)" and a
        // per-type suffix.
        const QString base = m_media.path("clip");

        // iPod as it opens: the type's codecs and size.
        TOutputOptions o = dlg.GetDialogOutputOptions();
        QCOMPARE(o.VideoCodec, QString("mpeg4"));
        QCOMPARE(o.AudioCodec, QString("libfaac"));
        QCOMPARE(o.FrameSize, QString("320x240"));
        QCOMPARE(o.FileName, base + "_(new)_ipod.mp4");
        QCOMPARE(o.Timestamp, 0.0);
        QVERIFY(o.DisableSubtitle);

        // PSP: its size is pre-selected; the type owns rate, container and sample rate.
        buttonWithText(dlg.rgformat, "PSP")->click();
        // Choosing PSP pre-selects 320x240 in the size box.
        QCOMPARE(dlg.cbsize->currentText(), QString("320x240 - qvga"));
        buttonWithText(dlg.rgsamplerate, "44100")->click();
        o = dlg.GetDialogOutputOptions();
        QCOMPARE(o.FileFormat, QString("psp"));
        QCOMPARE(o.FrameSize, QString("320x240"));
        QCOMPARE(o.FrameRate, QString("15000/1001"));
        // The 44100 button was clicked, yet PSP's own 24000 Hz wins.
        QCOMPARE(o.AudioSampleRate, 24000);
        QCOMPARE(o.FileName, base + "_(new)_psp.mp4");
        // PSP adds no extra input options, unlike MP3's "vn=1" below.
        QCOMPARE(dlg.GetDialogInputOptions().ExtOptions, QString());

        // FLV: 8000 Hz becomes 22050, 44100 stays.
        buttonWithText(dlg.rgformat, "FLV")->click();
        QCOMPARE(dlg.cbsize->currentText(), QString("320x240 - qvga"));
        // FLV keeps the 44100 still checked from the PSP step.
        QCOMPARE(dlg.GetDialogOutputOptions().AudioSampleRate, 44100);
        buttonWithText(dlg.rgsamplerate, "8000")->click();
        QCOMPARE(dlg.GetDialogOutputOptions().AudioSampleRate, 22050);

        // MP3 into another folder with every advanced choice; MOV pre-selects no size.
        buttonWithText(dlg.rgformat, "3GP")->click();
        // 3GP pre-selects 176x144; MP3 then resets the size box to Auto.
        QCOMPARE(dlg.cbsize->currentText(), QString("176x144 - qcif"));
        buttonWithText(dlg.rgformat, "MP3")->click();
        QCOMPARE(dlg.cbsize->currentText(), QString("Auto - Original"));
        dlg.cbsize->setCurrentIndex(dlg.cbsize->findText("1280x720 - hd720"));
        dlg.edtfolder->setText("/elsewhere/out/");
        for (auto [group, text] : {std::pair{dlg.rgchannel, "Stereo"},
                                   {dlg.rgframerate, "25"},
                                   {dlg.rgaspect, "16:9"},
                                   {dlg.rgvideoenc, "DivX"},
                                   {dlg.rgaudioenc, "AC3"},
                                   {dlg.rgsamplerate, "11025"}})
            buttonWithText(group, text)->click();
        o = dlg.GetDialogOutputOptions();
        QCOMPARE(o.AudioChannels, 2);
        QCOMPARE(o.AudioSampleRate, 11025);
        QCOMPARE(o.FrameSize, QString("1280x720"));
        QCOMPARE(o.FrameRate, QString("25"));
        QCOMPARE(o.FrameAspectRatio, QString("16:9"));
        // The DivX choice maps to the mpeg4 codec with a DIVX tag.
        QCOMPARE(o.VideoCodec, QString("mpeg4"));
        QCOMPARE(o.VideoTag, QString("DIVX"));
        QCOMPARE(o.AudioCodec, QString("ac3"));
        // The typed folder is used as written, trailing slash included.
        QCOMPARE(o.FileName, QString("/elsewhere/out/clip_(new).mp3"));
        const TInputOptions i = dlg.GetDialogInputOptions();
        QCOMPARE(i.FileName, m_flv);
        // "vn=1" drops the input's video for the MP3 output.
        QCOMPARE(i.ExtOptions, QString("vn=1"));

        // The advanced pane.
        dlg.ToggleAdvanced();
        QCOMPARE(dlg.width(), int(TFrmOutPutOptions::ExpandedWidth));
        QCOMPARE(dlg.btnadvanced->text(), QString("<<"));
        dlg.ToggleAdvanced();
        QCOMPARE(dlg.width(), int(TFrmOutPutOptions::CollapsedWidth));
        QCOMPARE(dlg.btnadvanced->text(), QString(">>"));

        // An output folder on a CD-ROM keeps the dialog open.
        QStringList tested;
        // The stub records every path it is asked about and always reports a CD-ROM.
        dlg.IsOnCdRom = [&](const QString& p) {
            tested << p;
            return true;
        };
        dlg.show();
        bool messageSeen = false;
        // The OK click blocks inside the message box's modal loop, where this zero-delay timer
        // runs and closes it.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            messageSeen =
                box && box->text() == "Input folder is located in CD-ROM, please select output folder.";
            if (box) box->close();
        });
        dlg.btnok->click();
        QVERIFY(messageSeen);
        // Only the chosen output folder was checked, once.
        QCOMPARE(tested, QStringList{"/elsewhere/out/"});
        QVERIFY(dlg.isVisible());
        // The dialog stays shown and its result stays Rejected, so no conversion would start.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void convertWithDialogQueuesTheChoice() {
        TConversionQueue queue;
        TConvertPage page(m_cfg, queue);
        Sink sink;
        sink.attach(page);
        TConfigInfo& cfg = m_cfg;
        cfg.Speed = false;
        QString preselected;
        // ConvertWithDialog runs the dialog modally; this callback fires inside that loop, picks
        // WAV and accepts.
        QTimer::singleShot(0, [&] {
            TFrmOutPutOptions* dlg = page.Dialog();
            if (!dlg) return;
            // With Speed off, the dialog opens with the X264 encoder checked.
            preselected = dlg->rgvideoenc->checkedButton()->text();
            buttonWithText(dlg->rgformat, "WAV")->click();
            dlg->btnok->click();
        });
        page.ConvertWithDialog(m_flv);
        // Restored as soon as the dialog call returns, before the run is awaited.
        cfg.Speed = true;
        QCOMPARE(preselected, QString("X264"));
        QVERIFY(!page.Dialog());
        // The page sets the queue's engine to info level, which is what puts engine lines in the
        // log.
        QCOMPARE(queue.Component().LogLevel(), TFFmpegVCL::llInfo);
        QTRY_COMPARE_WITH_TIMEOUT(sink.rows.size(), 1, 15000);
        QCOMPARE(sink.rows[0].name, QString("clip_(new).wav"));
        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_media.path("clip_(new).wav")));
        // WAV keeps only the sound: no video stream, one audio stream.
        QCOMPARE(probe.VideoCount(), 0);
        QCOMPARE(probe.AudioCount(), 1);
    }
};

// QTEST_MAIN builds a QApplication, needed because the tests create widgets.
QTEST_MAIN(TestConvertPage)
#include "test_convert_page.moc"
