// Leaving the program while conversions run: the exit question counts them, a conversion cut short by
// the exit leaves nothing under its output's name, and the next start converts it again.
#include <QtTest>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/application.h"
#include "app/main_window.h"
#include "common/modal_answer.h"
#include "convert/av_probe.h"
#include "convert/ui/convert_page.h"
#include "media/probe_records.h"
#include "media_fixture.h"
#include "playback/ui/files_page.h"

namespace {

int convertRows(TFrmMain& w) {
    return w.ConvertPage()->lvconvert->model()->rowCount();
}

QString convertCell(TFrmMain& w, int row, int column) {
    QAbstractItemModel* m = w.ConvertPage()->lvconvert->model();
    return m->index(row, column).data().toString();
}

// Exits through the tray menu's command and answers the question about running work; returns the text
// of that question (empty when none was asked).
QString exitAnswering(TFrmMain& w, QMessageBox::StandardButton answer) {
    auto text = std::make_shared<QString>();
    AnswerNextModal(
        [text, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->objectName() != QLatin1String("TaskRunQuestion")) return modal->close(), void();
            *text = box->text();
            box->button(answer)->click();
        },
        1000);
    w.Exit1Click();
    return *text;
}

}  // namespace

class TestConvertExit : public QObject {
    Q_OBJECT
    QTemporaryDir m_home, m_configHome;
    MediaFixture m_media;
    QString m_clip;

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        qputenv("ZENBROOK_HOME", m_home.path().toUtf8());
        QFile f(m_home.path() + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // AVI with Speed Priority: a quick conversion once it is let run.
        f.write("[Settings]\nCloseAsk=1\nCloseApp=1\nMediaType=7\nSpeed=1\nCheckNew=0\n");
        f.close();
        m_clip = m_media.makeClip("talk.mkv", 8, "25", "320x240", true, {"-c:v", "mpeg4", "-q:v", "5"});
        QVERIFY(!m_clip.isEmpty());
    }

    void exitDuringAConversionKeepsItForTheNextStart() {
        const QString output = m_media.path("talk_(new).avi");
        {
            TApplication app;
            TFrmMain& w = app.Window();
            w.show();
            w.ConvertPage()->ConvertWithSettings(m_clip);
            QCOMPARE(convertRows(w), 1);
            // Held still, so that the exit finds it under way however fast this machine converts.
            w.ConvertPage()->PauseClick();
            QTest::qWait(300);

            // "No" keeps the program and the conversion.
            const QString asked = exitAnswering(w, QMessageBox::No);
            QVERIFY2(asked.contains("1 conversions are running"), qPrintable(asked));
            QVERIFY(w.isVisible());
            QCOMPARE(convertRows(w), 1);

            QCOMPARE(exitAnswering(w, QMessageBox::Yes), asked);
            QVERIFY(!w.isVisible());
        }
        // Nothing under the output's name, and no working file left beside it.
        QVERIFY(!QFile::exists(output));
        QCOMPARE(QDir(m_media.path(QString())).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(m_clip).fileName()});

        {
            // The next start lists the conversion again and runs it to its end.
            TApplication app;
            TFrmMain& w = app.Window();
            const int files = w.FilesPage()->RowCount();
            QTRY_COMPARE_WITH_TIMEOUT(convertRows(w), 1, 5000);
            QCOMPARE(convertCell(w, 0, TConvertPage::colInput), QFileInfo(m_clip).fileName());
            QCOMPARE(convertCell(w, 0, TConvertPage::colOutput), QFileInfo(output).fileName());
            QTRY_COMPARE_WITH_TIMEOUT(w.FilesPage()->RowCount(), files + 1, 60000);
            QCOMPARE(w.FilesPage()->RowAt(files).Path(), output);
            QCOMPARE(convertCell(w, 0, TConvertPage::colProgress), QString("100%"));
            TAVProbe probe;
            QVERIFY(probe.LoadFile(output));
            TProbeFormatInfo info;
            probe.GetFormatInfo(info);
            QVERIFY2(info.Duration > 7500000, qPrintable(QString::number(info.Duration)));
            // Done: nothing is asked on the way out.
            QCOMPARE(exitAnswering(w, QMessageBox::Yes), QString());
        }
        {
            // Converted once: a third start has nothing to do again.
            TApplication app;
            QTest::qWait(300);
            QCOMPARE(convertRows(app.Window()), 0);
        }
    }
};

QTEST_MAIN(TestConvertExit)
#include "test_convert_exit.moc"
