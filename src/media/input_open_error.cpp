/*
 * Turns library error codes from opening an input into user-facing texts, and also gives the
 * library's own short description of a code.
 */
#include "media/input_open_error.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

QString InputOpenErrorText(int err, const QString& name) {
    const char* fmt;
    if (err == AVERROR_INVALIDDATA || err == AVERROR_DEMUXER_NOT_FOUND || err == AVERROR(EILSEQ))
        fmt = "%s: Unknown format";
    else if (err == AVERROR(EDOM))
        fmt =
            "%s: Incorrect image filename syntax.\r\nUse '%%d' to specify the image number:\r\n  for "
            "img1.jpg, "
            "img2.jpg, ..., use 'img%%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.";
    else if (err == AVERROR(EINVAL))
        fmt = "%s: Error while parsing header";
    else if (err == AVERROR(ENOMEM))
        fmt = "%s: memory allocation error occurred";
    else if (err == AVERROR(EIO) || err == AVERROR_EOF)
        fmt = "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    else if (err == AVERROR(ENOENT))
        fmt = "%s: no such file or directory";
    else
        fmt = "%s: Error while opening file";
    // The %% sequences become single % here, and name is passed as UTF-8; for example ENOENT with
    // "a.mp4" gives "a.mp4: no such file or directory".
    return QString::asprintf(fmt, name.toUtf8().constData());
}

QString AVErrorString(int err) {
    // Zero-filled so the buffer always holds a terminated string.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}
