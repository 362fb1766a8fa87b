// Names that come from outside (servers, titles, task.cfg) made safe to create in a chosen folder, and
// names shortened to what a file system takes.

#include <QtTest>

#include "base/file_utils.h"
#include "base/text_utils.h"

// Table-driven checks of CleanFileName, FitFileName and TitleToFileName: each _data slot fills
// rows that its paired slot runs one by one.
class TestFileNames : public QObject {
    Q_OBJECT
private slots:
    void cleanFileName_data();
    void cleanFileName();
    void fitFileName_data();
    void fitFileName();
    void titlesFollowTheSameRules_data();
    void titlesFollowTheSameRules();
};

namespace {
// Reads the literal's bytes as UTF-8, for the rows whose text goes beyond ASCII.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}
}  // namespace

void TestFileNames::cleanFileName_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "video.flv"
                           << "video.flv";
    QTest::newRow("unicode and punctuation kept")
        << u("日本 ★ Tom & Jerry (1), #2!.flv") << u("日本 ★ Tom & Jerry (1), #2!.flv");
    QTest::newRow("surrogate pair kept") << u("clip 😀.mp4") << u("clip 😀.mp4");
    QTest::newRow("slashes: last component") << "a/b/c.flv"
                                             << "c.flv";
    QTest::newRow("backslashes: last component") << "a\\b\\c.flv"
                                                 << "c.flv";
    QTest::newRow("climbing out") << "../../escape.bin"
                                  << "escape.bin";
    // Slash and backslash both split the path, so only the text after the last one of either,
    // y.txt, is kept.
    QTest::newRow("mixed climb") << "..\\../x/..\\y.txt"
                                 << "y.txt";
    // Nothing follows the last slash, so the result is empty.
    QTest::newRow("folder only") << "dir/"
                                 << "";
    QTest::newRow("characters a name cannot hold") << "x:y*z?\"<>|.mp4"
                                                   << "xyz.mp4";
    QTest::newRow("C0, DEL and C1 controls") << u("a\x01\tb\r\nc\x7f\u0085d\u009f.flv") << "abcd.flv";
    // Removing the override leaves the characters in their stored order, so the result ends in
    // .exe as stored.
    QTest::newRow("right-to-left override") << u("photo\u202Egpj.exe") << "photogpj.exe";
    QTest::newRow("embeddings, isolates, marks")
        << u("\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069h\u200Ei\u200Fj\u061Ck")
        << "abcdefghijk";
    QTest::newRow("zero-width and invisible format") << u("a\u200Bb\uFEFFc\u2060d\u00ADe\u200Df") << "abcdef";
    QTest::newRow("line and paragraph separators") << u("a\u2028b\u2029c") << "abc";
    // An unpaired surrogate is dropped, while the whole pair in the row above is kept.
    QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) + "b"
                                    << "ab";
    QTest::newRow("hidden file") << ".bashrc"
                                 << "bashrc";
    QTest::newRow("dots and blanks in front") << " . ..hidden.flv"
                                              << "hidden.flv";
    // The invisible mark is removed first, which puts the dot in front, and then the leading dot
    // is stripped too.
    QTest::newRow("invisible in front of a dot") << u("\u200E.profile") << "profile";
    QTest::newRow("surrounding blanks") << u("  name.flv \u00A0\t") << "name.flv";
    // Only the ends are trimmed; runs of blanks and dots inside the name stay.
    QTest::newRow("inner blanks and dots kept") << "a  b..c.flv"
                                                << "a  b..c.flv";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("only dots and blanks") << " ... "
                                          << "";
    // Every character is removed, so the result is empty.
    QTest::newRow("only removed characters") << u("?*\u202E\u200B") << "";
}

void TestFileNames::cleanFileName() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(CleanFileName(input), expected);
}

void TestFileNames::fitFileName_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << "short.flv" << 255 << "short.flv";
    QTest::newRow("exactly fits") << "abcdef.flv" << 10 << "abcdef.flv";
    // With a 10-byte budget, .flv takes 4 bytes, leaving 6 for the stem: abcdef.
    QTest::newRow("stem cut, extension kept") << "abcdefghij.flv" << 10 << "abcdef.flv";
    // Each of these characters is 3 bytes in UTF-8. 12 minus 4 leaves 8, room for two whole
    // characters but not a third.
    QTest::newRow("three-byte characters whole") << u("日本語日本語.flv") << 12 << u("日本.flv");
    QTest::newRow("three-byte characters, budget between") << u("日本語日本語.flv") << 14 << u("日本語.flv");
    // Each emoji is 4 UTF-8 bytes and two QChars. 15 minus 4 leaves 11, room for two.
    QTest::newRow("surrogate pairs whole") << u("😀😀😀.mp4") << 15 << u("😀😀.mp4");
    // Only .gz counts as the extension: 10 minus 3 leaves 7, exactly archive.
    QTest::newRow("only the last extension") << "archive.name.tar.gz" << 10 << "archive.gz";
    QTest::newRow("long extension is no extension") << "name.averyveryverylongextension" << 8 << "name.ave";
    QTest::newRow("no extension") << "abcdefghij" << 4 << "abcd";
    // The 4-byte extension does not fit in 3 bytes, so the name is cut plainly.
    QTest::newRow("extension longer than the room") << "abcdef.flv" << 3 << "abc";
    // The stem gets 4 bytes, abc plus a blank; the blank left at the cut is dropped.
    QTest::newRow("blank left at the cut") << "abc defgh.flv" << 8 << "abc.flv";
    // é is 2 bytes in UTF-8. 255 minus 4 leaves 251, so 125 characters (250 bytes) fit.
    QTest::newRow("255 bytes of Unicode")
        << QString(200, QChar(0x00E9)) + ".mkv" << 255 << QString(125, QChar(0x00E9)) + ".mkv";
}

void TestFileNames::fitFileName() {
    QFETCH(QString, input);
    QFETCH(int, maxBytes);
    QFETCH(QString, expected);
    const QString fitted = FitFileName(input, maxBytes);
    QCOMPARE(fitted, expected);
    QVERIFY(fitted.toUtf8().size() <= maxBytes);
    // A cut inside a multi-byte character would not survive the round trip through UTF-8.
    QCOMPARE(QString::fromUtf8(fitted.toUtf8()), fitted);  // no half character
}

void TestFileNames::titlesFollowTheSameRules_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The title's own removals (hyphen, parentheses, full stop) stay; the rest is the file-name rules.
    QTest::newRow("direction overrides") << u("Clip \u202Evid\u202C - 2009") << "Clip vid  2009";
    QTest::newRow("controls inside") << u("a\x01"
                                          "b\u0085c\td")
                                     << "abcd";
    QTest::newRow("invisible characters") << u("\uFEFFTitle\u200B One\u2060") << "Title One";
    QTest::newRow("blanks in front of dots") << " .. name"
                                             << "name";
    // A leading no-break space and a trailing ideographic space are trimmed like ordinary blanks.
    QTest::newRow("other blanks around") << u("\u00A0Title\u3000") << "Title";
}

void TestFileNames::titlesFollowTheSameRules() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(TitleToFileName(input), expected);
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "test_file_names.moc"
