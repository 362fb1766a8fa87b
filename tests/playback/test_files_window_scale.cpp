#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/application.h"
#include "app/main_window.h"
#include "base/ini_file.h"
#include "common/scale_check.h"
#include "playback/ui/files_page.h"
#include "shell/app_flags.h"

namespace {
struct TTimes {
    qint64 ShownMs = -1;  // from the start of the program's objects to the window painted
    qint64 ExitMs = -1;   // the program's stop, which writes FileList.cfg
};

// One start and stop of the program over a files list of `files` rows (0: no list file).
TTimes startAndStop(int files) {
    QTemporaryDir home;
    const QString save = home.filePath(QStringLiteral("Videos"));
    QDir().mkpath(save);
    {
        QFile cfg(home.filePath(QStringLiteral("config.ini")));
        if (!cfg.open(QIODevice::WriteOnly)) return {};
        cfg.write(QStringLiteral(
                      "[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\nHintPanel=0\nSaveDir=%1\n")
                      .arg(save)
                      .toUtf8());
    }
    if (files > 0) {
        QFile list(home.filePath(QStringLiteral("FileList.cfg")));
        if (!list.open(QIODevice::WriteOnly)) return {};
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("Clip %1.flv").arg(i, 5, 10, QLatin1Char('0'));
            QFile(save + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
            list.write(
                QStringLiteral("[%1]\nType=FLV\nSize=0.00 MB\nSaveDir=%2\n\n").arg(name, save).toUtf8());
        }
    }
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    TTimes times;
    QElapsedTimer t;
    t.start();
    auto app = std::make_unique<TApplication>();
    TFrmMain& w = app->Window();
    w.show();
    w.ShowPage(TFrmMain::pgFiles);
    w.repaint();
    QCoreApplication::processEvents();
    times.ShownMs = t.elapsed();
    if (w.FilesPage()->RowCount() != files) return {};
    t.restart();
    app.reset();
    times.ExitMs = t.elapsed();
    if (files > 0 && IniFile(home.filePath(QStringLiteral("FileList.cfg"))).sections().size() != files)
        return {};
    return times;
}
}  // namespace

// The files list of years: 20,000 rows cost the window's appearance and the program's exit at most a
// second each.
class TestFilesWindowScale : public QObject {
    Q_OBJECT
private slots:
    void largeFilesListStartsAndStopsInTime() {
        TAppFlags::FirstShown = true;  // no first-run question, no task restore
        TAppFlags::CloseQuestion = true;
        startAndStop(0);  // the first window of the process pays for fonts and styles
        auto best = [](int files) {
            TTimes b;
            for (int run = 0; run < 2; ++run) {
                const TTimes r = startAndStop(files);
                if (r.ShownMs < 0) return TTimes{};
                if (b.ShownMs < 0 || r.ShownMs < b.ShownMs) b.ShownMs = r.ShownMs;
                if (b.ExitMs < 0 || r.ExitMs < b.ExitMs) b.ExitMs = r.ExitMs;
            }
            return b;
        };
        const TTimes empty = best(0), large = best(20000);
        QVERIFY(empty.ShownMs >= 0 && large.ShownMs >= 0);
        qInfo("window shown: empty lists %lld ms, 20000 files %lld ms; exit: %lld ms, %lld ms", empty.ShownMs,
              large.ShownMs, empty.ExitMs, large.ExitMs);
        QVERIFY2(large.ShownMs - empty.ShownMs <= 1000 * ScaleCheck::kSlowdown,
                 "the window appears more than 1 s later");
        QVERIFY2(large.ExitMs - empty.ExitMs <= 1000 * ScaleCheck::kSlowdown,
                 "the exit takes more than 1 s longer");
    }
};

QTEST_MAIN(TestFilesWindowScale)
#include "test_files_window_scale.moc"
