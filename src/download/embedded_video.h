#pragma once

#include <QByteArray>
#include <QString>

// The video of a page that is no watch page of the site profile: what the page itself declares.

struct TEmbeddedVideo {
    QString Address;  // absolute media or playlist address; empty when the page declares none
    QString Title;    // og:title, else the <title> text (display text), else empty
};

// Looks, in this order, for the page's og:video:secure_url, og:video, og:video:url or
// twitter:player:stream meta value, a <video src>, a <source src>, and a JSON-LD VideoObject's
// contentUrl. Addresses are HTML-unescaped and resolved against pageAddress; only http and https
// addresses count.
TEmbeddedVideo FindEmbeddedVideo(const QString& page, const QString& pageAddress);

// True when the address's path ends in a media or playlist file name extension (".mp4", ".m3u8"...):
// such an address is downloaded as it is, without looking at it first.
bool IsMediaAddress(const QString& url);

// True for a Content-Type of a page to read (any text/ type, XHTML, or none at all); any other answer is
// media to download as it is (video, audio, playlists, files).
bool IsPageContentType(const QByteArray& contentType);
