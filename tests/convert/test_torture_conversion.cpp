// Every case of the torture corpus through `zenbrook-cli probe` and `transcode` with two profiles: no
// crash, no hang (each run bounded), no partial output left, a clear error where the input is bad.
#include <QtTest>

#include "media_fixture.h"
#include "torture_corpus.h"

namespace {

// One transcode setup: a row label, the output extension, and option pairs appended after the
// input and output paths.
struct Profile {
    const char* name;
    const char* extension;
    QStringList options;
};

// Every corpus case is transcoded with both profiles; the second also sets the audio rate to
// 22050.
const Profile kProfiles[] = {
    {"avi mpeg4", "avi", {"-o", "vcodec=mpeg4"}},
    {"mp4 x264 aac", "mp4", {"-o", "vcodec=libx264", "-o", "acodec=aac", "-o", "ar=22050"}},
};

// Bounds each command-line run; a run that exceeds it counts as a hang.
constexpr int kRunLimitMs = 60000;

// The command line's own failure line: "zenbrook-cli: " and a reason.
bool saysWhy(const ProcessRun& r) {
    for (const QString& line : r.err.split('\n'))
        if (line.startsWith("zenbrook-cli: ") && line.size() > 20) return true;
    return false;
}

}  // namespace

class TestTortureConversion : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    TTortureCorpus m_corpus;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("corpus")));
        QVERIFY2(m_corpus.Make(m_dir.filePath("corpus")), qPrintable(m_corpus.Error()));
    }

    void probeAndTranscode_data() {
        QTest::addColumn<int>("index");
        // Rows carry the case index, since the row names are only the case names.
        for (int i = 0; i < m_corpus.Cases().size(); ++i)
            QTest::newRow(qPrintable(m_corpus.Cases()[i].Name)) << i;
    }

    void probeAndTranscode() {
        QFETCH(int, index);
        const TTortureCase& c = m_corpus.Cases()[index];
        const QString what = c.Name + ": ";

        const ProcessRun probe = runCli({"probe", c.Path}, kRunLimitMs);
        QVERIFY2(!probe.timedOut, qPrintable(what + "probe did not end"));
        // Exit code 0 means success and 1 a handled failure. Any other code, or a crash, fails the
        // row.
        QVERIFY2(!probe.crashed && (probe.code == 0 || probe.code == 1),
                 qPrintable(what + "probe crashed: " + probe.err.right(500)));
        if (probe.code != 0) QVERIFY2(saysWhy(probe), qPrintable(what + probe.err));
        // Good cases must succeed and Bad cases must exit with 1; any other kind may go either way
        // but must still explain a failure.
        if (c.Kind == TTortureCase::Good) QVERIFY2(probe.code == 0, qPrintable(what + probe.err));
        if (c.Kind == TTortureCase::Bad) QCOMPARE(probe.code, 1);
        if (probe.code == 0) QVERIFY(probe.out.contains("Stream #"));

        for (const Profile& p : kProfiles) {
            // A folder per case and profile, so the leftover check sees only this run's files.
            const QString outDir = m_dir.filePath(QStringLiteral("out/%1/%2").arg(c.Name, p.extension));
            QVERIFY(QDir().mkpath(outDir));
            const QString out = outDir + "/out." + p.extension;
            const ProcessRun r = runCli(QStringList{"transcode", c.Path, out} + p.options, kRunLimitMs);
            const QString at = what + p.name + ": ";
            QVERIFY2(!r.timedOut, qPrintable(at + "did not end"));
            QVERIFY2(!r.crashed && (r.code == 0 || r.code == 1),
                     qPrintable(at + "crashed: " + r.err.right(500)));
            const QStringList left = QDir(outDir).entryList(QDir::Files | QDir::Hidden);
            if (r.code == 0) {
                QVERIFY2(QFileInfo(out).size() > 0, qPrintable(at + "no output"));
                QVERIFY2(!streamCodecs(out).isEmpty(), qPrintable(at + "an output without a stream"));
                // Success leaves exactly the named output and no temporary files.
                QCOMPARE(left, QStringList{"out." + QString(p.extension)});
            } else {
                QVERIFY2(saysWhy(r), qPrintable(at + r.err));
                QVERIFY2(left.isEmpty(), qPrintable(at + "left " + left.join(", ")));
            }
            if (c.Kind == TTortureCase::Good) {
                QVERIFY2(r.code == 0, qPrintable(at + r.err));
                // Output from a Good case must also decode with no error text.
                QCOMPARE(decodeErrors(out), QString());
            }
            if (c.Kind == TTortureCase::Bad) QCOMPARE(r.code, 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestTortureConversion)
#include "test_torture_conversion.moc"
