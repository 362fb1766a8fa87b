#pragma once

#include <QByteArray>
#include <QString>

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;

// Every part of the program that reads a media file opens it here, so that what a file names inside
// itself is never read: a downloaded file is whatever its server sent, whatever its name says.
// - Only the `file` protocol is allowed, for the file and for anything the libraries open on its behalf;
//   an http or https address given on purpose is read through the web protocols only, never a file.
// - A file whose content is a playlist, a manifest, a script or a session description (formats that
//   read the files and addresses listed inside them) is refused before any of its entries is read,
//   with a text that says so.
// - Any other format that asks to open a second file or address is refused too; only image sequences
//   read the numbered files their name stands for.
// A format the user names on purpose (`forced`) is read as asked, still through local files only.
//
// Called like avformat_open_input: `*ctx` is null or a context made beforehand (with its own reader
// or interrupt callback); on failure it is freed and set to null. Returns 0 or a negative FFmpeg error,
// and on failure `*error` receives the text the user sees (`name` fills it).
int OpenMediaInput(AVFormatContext** ctx, const QByteArray& url, const AVInputFormat* forced,
                   AVDictionary** options, const QString& name, QString* error);

// Whether a demuxer of this name reads other files or addresses named in its input.
bool IsPlaylistFormat(const char* name);
