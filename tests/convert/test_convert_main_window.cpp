#include <QtTest>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/application.h"
#include "app/main_window.h"
#include "convert/ui/convert_page.h"
#include "convert/ui/output_options_dialog.h"
#include "download/ui/completion_actions.h"
#include "media_fixture.h"
#include "playback/ui/files_page.h"
#include "shell/ui/settings_page.h"

// The Convert page inside the main window: the download completion's automatic conversion and the
// Files list's "Convert To.." reach it, and what it converts joins the Files list.
class TestConvertMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_home, m_configHome;
    MediaFixture m_media;

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        qputenv("ZENBROOK_HOME", m_home.path().toUtf8());
        QFile f(m_home.path() + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\nCloseAsk=1\nCloseApp=1\nMediaType=13\nSpeed=1\nCheckNew=0\n");
    }

    void conversionsReachThePageAndTheFilesList() {
        const QString flv = m_media.makeClip("song.flv", 1, "25", "160x120", true,
                                             {"-c:v", "flv", "-c:a", "adpcm_swf", "-ar", "22050"});
        QVERIFY(!flv.isEmpty());
        TApplication app;
        TFrmMain& w = app.Window();
        QCOMPARE(w.Pages()->widget(TFrmMain::pgConvert), static_cast<QWidget*>(w.ConvertPage()));
        const int before = w.FilesPage()->RowCount();

        // Automatic: the type selected on the Settings page (WAV, not yet applied: MP3 chosen now).
        w.SettingsPage()->rgtypeItems->button(12)->setChecked(true);
        QVERIFY(app.CompletionActions()->ConvertWithSettings);
        app.CompletionActions()->ConvertWithSettings(flv);
        QCOMPARE(w.CurrentPage(), int(TFrmMain::pgConvert));
        QCOMPARE(w.ConvertPage()->lvconvert->model()->rowCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.FilesPage()->RowCount(), before + 1, 15000);
        const TFileRow row = w.FilesPage()->RowAt(before);
        QCOMPARE(row.Path(), m_media.path("song_(new).mp3"));
        QVERIFY(QFileInfo::exists(row.Path()));

        // "Convert To.." of that row opens the dialog; WAV is queued.
        QTimer::singleShot(0, [&] {
            TFrmOutPutOptions* dlg = w.ConvertPage()->Dialog();
            if (!dlg) return;
            dlg->rgformat->button(13)->click();
            dlg->btnok->click();
        });
        w.FilesPage()->SelectRow(before);
        w.FilesPage()->ConvertSelected();
        QTRY_COMPARE_WITH_TIMEOUT(w.FilesPage()->RowCount(), before + 2, 15000);
        QCOMPARE(w.FilesPage()->RowAt(before + 1).Path(), m_media.path("song_(new)_(new).wav"));
    }
};

QTEST_MAIN(TestConvertMainWindow)
#include "test_convert_main_window.moc"
