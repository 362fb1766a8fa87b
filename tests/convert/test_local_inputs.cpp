// A file on disk is read as media and nothing else: a playlist saved under a media name (what a server
// may send as a download) is refused by every command that opens a file, and the local file it names is
// never read. A playlist format asked for by name still reads local files.
#include <QtTest>

#include "convert/av_probe.h"
#include "convert/custom_ffmpeg.h"
#include "media/codec_loader.h"
#include "media_fixture.h"
#include "torture_corpus.h"

class TestLocalInputs : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    TTortureCorpus m_playlists;
    QString m_home;

    // The refusal names the file and says what it is.
    static bool refused(const QString& text, const QString& file) {
        return text.contains(file + QStringLiteral(": the file is a playlist ("));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_media.ok());
        QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet()));
        QVERIFY2(m_playlists.MakePlaylists(m_media.path(QString())), qPrintable(m_playlists.Error()));
        QVERIFY(!m_playlists.Cases().isEmpty());
        m_home = m_media.path("home");
        QVERIFY(QDir().mkpath(m_home));
    }

    void commandsRefusePlaylists_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("verb");
        for (const TTortureCase& c : m_playlists.Cases())
            for (const char* verb : {"probe", "convert", "transcode"})
                QTest::newRow(qPrintable(c.Name + ' ' + verb)) << c.Path << QString::fromLatin1(verb);
    }

    void commandsRefusePlaylists() {
        QFETCH(QString, file);
        QFETCH(QString, verb);
        const QString out = m_media.path("out_" + QFileInfo(file).fileName() + '_' + verb);
        QVERIFY(QDir().mkpath(out));
        QStringList args{verb, file};
        if (verb == "convert")
            args << "--to"
                 << "avi"
                 << "--out" << out;
        if (verb == "transcode")
            args << out + "/out.mkv"
                 << "-o"
                 << "vcodec=mpeg4";
        const ProcessRun r = runCli(args, 60000, m_home);
        QVERIFY2(!r.crashed && r.code == 1, qPrintable(r.out + r.err));
        QVERIFY2(refused(r.err, file), qPrintable(r.err));
        QVERIFY2(!r.out.contains("96x64"), qPrintable(r.out));  // the secret's picture size
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The probe and the engine as the program's windows use them.
    void componentsRefusePlaylists() {
        for (const TTortureCase& c : m_playlists.Cases()) {
            TAVProbe probe;
            QVERIFY2(!probe.LoadFile(c.Path), qPrintable(c.Name));
            QVERIFY2(refused(probe.LastError(), c.Path), qPrintable(probe.LastError()));
            TCustomFFmpeg engine;
            engine.SetVerbose(-1);
            QVERIFY2(!engine.OpenInputFile(c.Path), qPrintable(c.Name));
            QVERIFY2(refused(engine.ErrorText(), c.Path), qPrintable(engine.ErrorText()));
        }
    }

    // Asked for by name, an HLS playlist of local segments converts; an entry that is an address does not.
    void namedPlaylistFormatReadsLocalFilesOnly() {
        const TTortureCase& local = m_playlists.Cases().first();
        const QString out = m_media.path("named.mkv");
        const ProcessRun r = runCli({"transcode", local.Path, out, "-i", "f=hls", "-o", "vcodec=mpeg4"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(streamCodecs(out).contains(QStringLiteral("video=mpeg4")), qPrintable(streamCodecs(out)));

        const QString remote = m_media.path("remote.m3u8");
        QFile f(remote);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\nhttp://127.0.0.1:9/secret.ts\n#EXT-X-ENDLIST\n");
        f.close();
        const ProcessRun n = runCli({"transcode", remote, m_media.path("remote.mkv"), "-i", "f=hls"});
        QCOMPARE(n.code, 1);
        QVERIFY(!QFile::exists(m_media.path("remote.mkv")));
    }
};

QTEST_GUILESS_MAIN(TestLocalInputs)
#include "test_local_inputs.moc"
