#pragma once

#include <QList>
#include <QString>

#include "convert/convert_options.h"

class TCustomAVProbe;

// The sixteen media types a file can be converted to, in the order of the Settings page and of the
// output-options dialog; the index is the value of the "MediaType" setting.
struct TMediaType {
    QString Label;        // Settings page ("MP3 (Audio)")
    QString DialogLabel;  // output-options dialog ("MP3")
    QString Key;          // ".mp3"
};

const QList<TMediaType>& MediaTypes();

// ".mp3" for "MP3 (Audio)" and for "MP3": the lower-cased label cut before "(", trimmed, with a dot.
QString TypeKeyOf(const QString& label);
// Key of the type at `index`; an index outside the list (a hand-edited setting) gives the first type.
QString MediaTypeKey(int index);

// Which builder applies a type rule; a few rules leave the dialog's own choices alone.
enum class TProfileBuilder { Automatic, Dialog };

// Sets the fields the type owns (codecs, sizes, rates, target preset); an unknown key changes nothing.
void ApplyTypeRule(TOutputOptions& options, const QString& typeKey, TProfileBuilder builder);

// The text after the "_(new)" marker: the key itself, a device suffix ("_psp.mp4") or, for the
// VCD/DVD targets, "_" + type name + "_auto.mpg" / "_pal.mpg" / "_ntsc.mpg" after `targetNorm`.
QString OutputNameSuffix(const QString& typeKey, int targetNorm);

// The first free name of base + "_(new)" + suffix, base + "_(new_1)" + suffix, ... where base is the
// input's path without extension when `outputFolder` is empty, else the folder + the input's base name.
QString MakeOutputFileName(const QString& inputFile, const QString& outputFolder, const QString& suffix);

// The options of an automatic conversion of the probed file to `typeKey`; `speed` is the Speed Priority
// choice (Quality Priority asks for the x264 encoder unless the type names its own codec or its target
// preset fixes one).
TOutputOptions MakeAutoOutputOptions(const TCustomAVProbe& probe, const QString& typeKey, bool speed);
// The input side of that conversion; the audio types switch the input's video off.
TInputOptions MakeAutoInputOptions(const TCustomAVProbe& probe, const QString& typeKey);
// "vn=1" for the audio-only type names (mp3, wav, wma, aac), else empty.
QString InputExtOptionsFor(const QString& typeName);
