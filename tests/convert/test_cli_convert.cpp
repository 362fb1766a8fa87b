// zenbrook-cli convert and transcode: the sixteen types under both priorities, as the automatic
// conversion after a download makes them, and the notes of the command line's log.
#include <QtTest>

#include "convert/av_probe.h"
#include "convert/conversion_profiles.h"
#include "media/codec_loader.h"
#include "media_fixture.h"

namespace {

// The codecs a type's device or container expects; Quality Priority asks for H.264 where the type
// names no codec of its own.
struct TypeCodecs {
    const char* type;
    const char* quality;
    const char* speed;
};

const TypeCodecs kCodecs[] = {
    {"ipod", "audio=aac video=mpeg4", "audio=aac video=mpeg4"},
    {"psp", "audio=aac video=mpeg4", "audio=aac video=mpeg4"},
    {"3gp", "audio=aac video=h264", "audio=aac video=h263"},  // AMR-NB is not part of this build
    {"iphone", "audio=aac video=mpeg4", "audio=aac video=mpeg4"},
    {"mp4", "audio=aac video=h264", "audio=aac video=h264"},
    {"vcd", "audio=mp2 video=mpeg1video", "audio=mp2 video=mpeg1video"},
    {"dvd", "audio=ac3 video=mpeg2video", "audio=ac3 video=mpeg2video"},
    {"avi", "audio=mp3 video=h264", "audio=mp3 video=mpeg4"},
    {"flv", "audio=mp3 video=h264", "audio=mp3 video=flv1"},
    {"wmv", "audio=wmav2 video=wmv2", "audio=wmav2 video=wmv2"},
    {"mov", "audio=aac video=h264", "audio=aac video=h264"},
    {"rm", "audio=ac3 video=rv10", "audio=ac3 video=rv10"},
    {"mp3", "audio=mp3", "audio=mp3"},
    {"wav", "audio=pcm_s16le", "audio=pcm_s16le"},
    {"wma", "audio=wmav2", "audio=wmav2"},
    {"aac", "audio=aac", "audio=aac"},
};

}  // namespace

class TestCliConvert : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    QString m_clip, m_home;

private slots:
    void initTestCase() {
        QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet()));
        m_clip = m_media.makeDownloadedClip();
        QVERIFY(!m_clip.isEmpty());
        m_home = m_media.path("home");  // no config.ini: the default settings (Quality Priority)
        QVERIFY(QDir().mkpath(m_home));
    }

    void listNamesEveryType() {
        const ProcessRun r = runCli({"convert", "--list"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), MediaTypes().size());
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].section(' ', 0, 0), QString(kCodecs[i].type));
            QCOMPARE(lines[i].section(' ', 1).trimmed(), MediaTypes()[i].Label);
        }
    }

    // Every type under both priorities: the output decodes without an error and carries the codecs its
    // device expects; its name is the automatic conversion's.
    void everyTypeUnderBothPriorities_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("speed");
        QTest::addColumn<QString>("codecs");
        for (const TypeCodecs& t : kCodecs) {
            QTest::addRow("%s quality", t.type) << QString(t.type) << false << QString(t.quality);
            QTest::addRow("%s speed", t.type) << QString(t.type) << true << QString(t.speed);
        }
    }

    void everyTypeUnderBothPriorities() {
        QFETCH(QString, type);
        QFETCH(bool, speed);
        QFETCH(QString, codecs);
        const QString dir = m_media.path(QStringLiteral("out_%1_%2").arg(type).arg(speed));
        QVERIFY(QDir().mkpath(dir));
        QStringList args{"convert", m_clip, "--to", type.toUpper(), "--out", dir};
        if (speed) args << "--speed";
        const ProcessRun r = runCli(args, 120000, m_home);
        QVERIFY2(!r.crashed && r.code == 0, qPrintable(r.err));
        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_clip));
        const TOutputOptions expected = MakeAutoOutputOptions(probe, "." + type, speed);
        const QString out = r.out.trimmed();
        QCOMPARE(out, dir + "/" + QFileInfo(expected.FileName).fileName());
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(out).fileName()});
        QCOMPARE(decodeErrors(out), QString());
        QCOMPARE(streamCodecs(out), codecs);
    }

    void typeFromTheSettingsAndUnknownTypes() {
        const QString home = m_media.path("home_wav");
        QVERIFY(QDir().mkpath(home));
        QFile cfg(home + "/config.ini");
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write("[Settings]\nMediaType=13\n");  // "WAV (Audio)"
        cfg.close();
        const QString dir = m_media.path("out_settings");
        QVERIFY(QDir().mkpath(dir));
        const ProcessRun r = runCli({"convert", m_clip, "--out", dir}, 60000, home);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out.trimmed(), dir + "/clip_(new).wav");
        const ProcessRun unknown = runCli({"convert", m_clip, "--to", "betamax"}, 60000, m_home);
        QCOMPARE(unknown.code, 2);
        QVERIFY(unknown.err.contains("unknown type 'betamax'"));
        const ProcessRun missing =
            runCli({"convert", m_media.path("nothing.flv"), "--to", "avi"}, 60000, m_home);
        QCOMPARE(missing.code, 1);
        QVERIFY2(missing.err.contains("no such file"), qPrintable(missing.err));
    }

    // The notes about encoders this build replaces come while the output is opened; the command line
    // used to connect its log only after that.
    void transcodeShowsSubstitutionNotes() {
        const ProcessRun aac =
            runCli({"transcode", m_clip, m_media.path("notes.mp4"), "-o", "acodec=libfaac", "-v"});
        QCOMPARE(aac.code, 0);
        QVERIFY2(aac.err.contains("libfaac is not part of this build; using the native aac encoder"),
                 qPrintable(aac.err));
        const ProcessRun amr =
            runCli({"transcode", m_clip, m_media.path("notes.3gp"), "-o", "s=176x144", "-v"});
        QCOMPARE(amr.code, 0);
        QVERIFY2(amr.err.contains("Encoder for amr_nb is not part of this build; using aac"),
                 qPrintable(amr.err));
    }
};

QTEST_GUILESS_MAIN(TestCliConvert)
#include "test_cli_convert.moc"
