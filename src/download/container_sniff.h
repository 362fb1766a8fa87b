#pragma once

#include <QByteArray>
#include <QString>

// What kind of media file a download is, told by its first bytes, so that the file is named by what it
// holds rather than by what a page, a header or an old default said.

// Bytes of the file's start that are enough to tell (an MPEG-TS needs three packets).
constexpr int kContainerHeadBytes = 1024;

// The container the first bytes show, as the extension a file of it gets ("mp4", "m4a", "mov", "3gp",
// "flv", "webm", "mkv", "ts", "mp3", "aac", "avi", "wav", "ogg", "wmv", "mpg"); empty when they show none
// of these.
QString SniffContainer(const QByteArray& head);

// The container a Content-Type names ("video/mp4; codecs=..." gives "mp4"); empty for any other type.
QString ContainerOfType(const QString& contentType);

// name with an extension that fits container: kept when its extension already fits (an MP4 may be called
// .m4v or .mov), replaced when it is another media extension, added when the name has none. A name whose
// extension is not a media one (".bin") is the user's choice and stays. An empty container keeps the name.
QString NameForContainer(const QString& name, const QString& container);
