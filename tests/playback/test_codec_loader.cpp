/*
 * Checks that the FFmpeg loader binds whole sets of libraries, that a set which fails partway
 * leaves none of its libraries loaded, and that the SDL audio output still opens on a machine
 * whose configured sound driver does not exist. Each loader test uses a fresh TFFmpegLoader, so
 * what is loaded starts from nothing.
 */
#include <QtTest>

#include "media/codec_loader.h"
#include "media/sdl_loader.h"

class TestCodecLoader : public QObject {
    Q_OBJECT
private slots:
    void loadsBothSetsOnce() {
        TFFmpegLoader loader;
        QVERIFY(!loader.LibrariesLoaded(PlayerLibrarySet()));
        QVERIFY(loader.LoadLibraries(PlayerLibrarySet()));
        QVERIFY(loader.LibrariesLoaded(PlayerLibrarySet()));
        QVERIFY(!loader.LibrariesLoaded(ConversionLibrarySet()));  // avfilter and myutil not yet
        QVERIFY(loader.LoadLibraries(ConversionLibrarySet()));
        QVERIFY(loader.LoadLibraries(ConversionLibrarySet()));  // already bound: nothing to do
        QVERIFY(loader.IsLibraryLoaded(libAVFilter));
        QVERIFY(!loader.IsLibraryLoaded(libAVDevice));
        QVERIFY(loader.LastErrorText().isEmpty());
        QCOMPARE(loader.LibraryFileName(libAVCodec), QStringLiteral("libavcodec.so.59"));
    }

    // A set loads all or nothing: libAVCodec is bound before libAVDevice fails and is released
    // again, and the same loader can still load the player set afterwards.
    void failedSetReleasesEveryLibraryOfIt() {
        TFFmpegLoader loader;
        const TLibrarySet withDevice{libAVCodec, libAVDevice, libAVFormat};
        QVERIFY(!loader.LoadLibraries(withDevice));
        QCOMPARE(loader.LastErrorText(),
                 QStringLiteral("Load library libavdevice.so.59 error: not part of this build"));
        QVERIFY(!loader.IsLibraryLoaded(libAVCodec));  // loaded before the failure, released again
        QVERIFY(!loader.IsLibraryLoaded(libAVFormat));
        QVERIFY(loader.LoadLibraries(PlayerLibrarySet()));
    }

    void audioFallsBackToSilentDriver() {
        // A machine without a usable sound system: the configured driver does not exist.
        qputenv("SDL_AUDIODRIVER", "no-such-driver");
        QVERIFY2(LoadSDLLibrary(), qPrintable(SDLLastErrorText()));
        SDL_AudioSpec want{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        // A lambda without captures converts to the plain function pointer SDL_AudioSpec needs; it
        // only writes silence.
        want.callback = [](void*, Uint8* stream, int len) { SDL_memset(stream, 0, len); };
        SDL_AudioSpec have{};
        QString driver;
        // The driver actually opened is reported through the last argument.
        SDL_AudioDeviceID dev = OpenAudioOutput(want, &have, &driver);
        QVERIFY2(dev != 0, qPrintable(SDLLastErrorText()));
        QCOMPARE(driver, QStringLiteral("dummy"));
        QCOMPARE(have.channels, Uint8(2));
        // Unpausing starts the callback, so the device is really used before it is closed.
        SDL_PauseAudioDevice(dev, 0);
        CloseAudioOutput(dev);
        UnloadSDLLibrary();
        QVERIFY(!SDLLibraryLoaded());
    }
};

QTEST_GUILESS_MAIN(TestCodecLoader)
#include "test_codec_loader.moc"
