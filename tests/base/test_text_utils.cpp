// The text, address and file-name helpers, with the cases that matter for pages and addresses.

#include <QtTest>

#include "base/file_utils.h"
#include "base/text_utils.h"

// Each data-driven slot below runs once per row added by its matching _data function, and QtTest
// names a failure by the row's label.
class TestTextUtils : public QObject {
    Q_OBJECT
private slots:
    void cleanHtmlText_data();
    // Only the conversion under test differs between these four slots: each fetches the row's
    // input and expected columns and compares the helper's output with the expected string
    // exactly.
    void cleanHtmlText() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(CleanHtmlText(input), expected);
    }
    void titleToFileName_data();
    void titleToFileName() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(TitleToFileName(input), expected);
    }
    void fileNameFromUrl_data();
    void fileNameFromUrl() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FileNameFromUrl(input), expected);
    }
    void decodeUrl_data();
    void decodeUrl() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(DecodeUrl(input), expected);
    }
    void smallHelpers();
    void randomLetters();
    void decodeCodePage();
};

void TestTextUtils::cleanHtmlText_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Tags are dropped, runs of blanks and line breaks become one blank, the ends are trimmed, and
    // &amp; and &quot; are decoded.
    QTest::newRow("tags, entities, blank line") << "<b>Tom &amp; Jerry</b>\n\n   say &quot;hello&quot;  "
                                                << "Tom & Jerry say \"hello\"";
    // Slash, colon and question mark each become an underscore.
    QTest::newRow("path characters") << "AC/DC: live?"
                                     << "AC_DC_ live_";
    // A literal double quote becomes an underscore, but the quote decoded from &quot; survives, so
    // decoding comes after that replacement.
    QTest::newRow("literal quote becomes _, entity quote stays") << "a \"b\" &quot;c&quot;"
                                                                 << "a _b_ \"c\"";
    // Only some entities are decoded: &lt;, &gt; and &copy; pass through unchanged.
    QTest::newRow("lt/gt entities stay") << "x &lt;y&gt; &copy;"
                                         << "x &lt;y&gt; &copy;";
    QTest::newRow("apostrophe entity") << "Rock &#39;n&#39; roll"
                                       << "Rock 'n' roll";
    // Each &nbsp; becomes its own blank, so two in a row give two blanks; the trailing one is
    // trimmed away.
    QTest::newRow("nbsp each one blank") << "a&nbsp;&nbsp;b&nbsp;"
                                         << "a  b";
    // "&amp;quot;" first becomes "&quot;", which is then decoded to a quote, so &amp; is decoded
    // before &quot;.
    QTest::newRow("amp then quot") << "&amp;quot;"
                                   << "\"";
    // "< 2 >" is removed as if it were a tag, and the blanks around it collapse to one.
    QTest::newRow("tag-like text removed") << "1 < 2 > 0"
                                           << "1 0";
    // A '<' with no closing '>' is not a tag and is replaced like a path character.
    QTest::newRow("stray angle bracket") << "a<b"
                                         << "a_b";
    QTest::newRow("tabs and CR LF") << "\t one\r\ntwo \t"
                                    << "one two";
    QTest::newRow("only tags") << "  <i></i>\n"
                               << "";
    QTest::newRow("unicode kept") << "<b>日本</b>&nbsp;★"
                                  << "日本 ★";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTextUtils::titleToFileName_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The hyphen is removed but blanks are not collapsed, so "Live - Concert" keeps two blanks;
    // parentheses and the full stop also go.
    QTest::newRow("hyphen, year, abbreviation") << "Live - Concert (2009) Mr. Smith"
                                                << "Live  Concert 2009 Mr Smith";
    QTest::newRow("every removed character") << "a\\b/c:d*e?f\"g<h>i|j-k(l)m.n"
                                             << "abcdefghijklmn";
    // The surrounding blanks are trimmed and the full stops removed, leaving "hidden".
    QTest::newRow("ends trimmed") << "  .hidden.  "
                                  << "hidden";
    QTest::newRow("others stay") << "Tom & Jerry, 日本 #1!"
                                 << "Tom & Jerry, 日本 #1!";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTextUtils::fileNameFromUrl_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file name") << "http://host/dir/clip.flv"
                               << "clip.flv";
    // A last segment with no full stop gives an empty name.
    QTest::newRow("query without full stop") << "http://host/get_video?video_id=abc&t=x"
                                             << "";
    // Only the text after the last '&' is kept as the name.
    QTest::newRow("name after ampersand") << "http://host/watch?v=x&file=a.mp4"
                                          << "file=a.mp4";
    QTest::newRow("two extensions") << "http://h/a.b.tar.gz"
                                    << "a.b.tar.gz";
    // The extension "longext" is too long here, while "flv" and "gz" are accepted.
    QTest::newRow("extension too long") << "http://h/a.longext"
                                        << "";
    // A trailing line feed after the extension gives an empty result.
    QTest::newRow("end means end, not before a line feed") << "http://h/clip.flv\n"
                                                           << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTextUtils::decodeUrl_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("twice escaped, last address kept")
        << "34%257Chttp%253A%252F%252Fa.com%252Fx.flv%252C5%257Chttp%253A%252F%252Fb.com%252Fget_video%253Fv%"
           "253Dz"
        << "http://b.com/get_video?v=z";
    QTest::newRow("encoded commas") << "5%7Chttp%3A%2F%2Fa%2F1%2C18%7Chttp%3A%2F%2Fb%2F2"
                                    << "http://b/2";
    QTest::newRow("plain text unchanged") << "plain text"
                                          << "plain text";
    QTest::newRow("text before http dropped") << "x http://a/ y http://b/z"
                                              << "http://b/z";
    QTest::newRow("trailing percent removed") << "http://h/a%"
                                              << "http://h/a";
    // "%zz" is not hex and is left as is, while "%41" is decoded.
    QTest::newRow("bad escape stays") << "http://h/a%zzb%41"
                                      << "http://h/a%zzbA";
    QTest::newRow("short escape at the end stays") << "%41%2"
                                                   << "A%2";
    // "%2541" decodes to "%41" and again to "A", so decoding runs until no escape is left.
    QTest::newRow("escape decoding to percent") << "%2541"
                                                << "A";
    // The expected output is the character with code 4 in place of "%4 ".
    QTest::newRow("blank as second character") << "a%4 b" << QString("a") + QChar(4) + "b";
    // Each escape yields one character of the same code, so the two bytes stay two Latin-1
    // characters rather than being joined as UTF-8.
    QTest::newRow("each escape one character") << "%C3%A9" << QString::fromLatin1("\xC3\xA9");
    QTest::newRow("both hex cases") << "%2f%2F"
                                    << "//";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTextUtils::smallHelpers() {
    // The result is the first word, with leading blanks skipped and anything from the blank or
    // parenthesis onward dropped, prefixed with a full stop.
    QCOMPARE(ProfileExtension("mp3 (audio)"), QString(".mp3"));
    QCOMPARE(ProfileExtension("ipod"), QString(".ipod"));
    QCOMPARE(ProfileExtension("  psp  (video) (x)"), QString(".psp"));
    // A separator is added only when missing, and an empty path stays empty.
    QCOMPARE(IncludeBackslash(""), QString(""));
    QCOMPARE(IncludeBackslash("/"), QString("/"));
    QCOMPARE(IncludeBackslash("/tmp"), QString("/tmp/"));
    QCOMPARE(IncludeBackslash("/tmp/"), QString("/tmp/"));
    // The leading control character and blank and the trailing blank and tab are trimmed, while
    // the \xA0 character stays.
    QCOMPARE(TrimBlanksAndControls(QString("\x01 a\xA0 \t")), QString("a\xA0"));
}

void TestTextUtils::randomLetters() {
    QString text = "keep";
    // A count of zero or below leaves the string untouched.
    RandomLetters(0, text);
    QCOMPARE(text, QString("keep"));
    RandomLetters(-3, text);
    QCOMPARE(text, QString("keep"));
    QSet<QChar> seen;
    QString previous;
    // 200 names of 8 letters give 1600 draws, enough that all 26 lowercase letters should appear,
    // which the check at the end requires.
    for (int i = 0; i < 200; ++i) {
        RandomLetters(8, text);
        QCOMPARE(text.size(), 8);
        for (QChar c : text) {
            QVERIFY2(c >= 'a' && c <= 'z', qPrintable(text));
            seen.insert(c);
        }
        // Calls in the same millisecond must not repeat a name (scratch files are named with it).
        QVERIFY(text != previous);
        previous = text;
    }
    QCOMPARE(seen.size(), 26);
}

void TestTextUtils::decodeCodePage() {
    const QString sample = QString::fromUtf8("Grüße ✓ 日本");
    // A round trip through 65001 must give back the Unicode sample unchanged.
    QCOMPARE(DecodeCodePage(sample.toUtf8(), 65001), sample);
    QCOMPARE(DecodeCodePage(QByteArray("caf\xe9"), 28591), QString::fromUtf8("café"));
    QCOMPARE(DecodeCodePage(QByteArray("\x80 5"), 1252), QString::fromUtf8("€ 5"));
    // An embedded zero byte is kept, so "a\0b" decodes to three characters.
    QCOMPARE(DecodeCodePage(QByteArray("a\0b", 3), 65001).size(), 3);
    // Empty bytes give a null string, not merely an empty one.
    QCOMPARE(DecodeCodePage(QByteArray(), 65001), QString());
}

QTEST_GUILESS_MAIN(TestTextUtils)
#include "test_text_utils.moc"
