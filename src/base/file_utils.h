#pragma once

#include <QString>
#include <QtGlobal>

// File and folder helpers. Paths use "/" as the delimiter.

// A name from outside (a server's header, a title, a task file) as a file name to create inside a folder
// of our choosing: only its last path component (after the last "/" or "\"); without the characters a
// name cannot hold (: * ? " < > |), control characters (C0, DEL, C1), line and paragraph separators,
// unpaired surrogates and invisible format characters (direction overrides, embeddings, isolates and
// marks, zero-width characters, U+FEFF, U+2060, the soft hyphen: Unicode category Cf); then without
// leading dots and blanks (no hidden files) and trailing blanks. "", "." and ".." give empty text.
QString CleanFileName(const QString& name);

// The name shortened so that its UTF-8 form takes at most maxBytes bytes: the stem is cut at a whole
// character and its trailing blanks dropped, the extension (the last ".xxx", when it takes at most 16
// bytes) kept. A name that fits is returned as it is.
QString FitFileName(const QString& name, int maxBytes);

// The path with a trailing "/"; empty text stays empty.
QString IncludeBackslash(const QString& path);

// The path when every component of it exists (names are never shortened on this system), else empty.
QString LongPathName(const QString& path);

// The user's temporary folder ($TMPDIR or /tmp), ending in "/"; "/tmp/" when it does not exist.
QString TempFolder();

// The fixed version record of a program file: major.minor.release.build as two 32-bit halves.
struct TFixedFileInfo {
    quint32 Signature = 0;
    quint32 StrucVersion = 0;
    quint32 FileVersionMS = 0;  // major << 16 | minor
    quint32 FileVersionLS = 0;  // release << 16 | build
    quint32 ProductVersionMS = 0;
    quint32 ProductVersionLS = 0;
    quint32 FileFlagsMask = 0;
    quint32 FileFlags = 0;
    quint32 FileOS = 0;
    quint32 FileType = 0;
    quint32 FileSubtype = 0;

    int Major() const { return int(FileVersionMS >> 16); }
    int Minor() const { return int(FileVersionMS & 0xFFFF); }
    int Release() const { return int(FileVersionLS >> 16); }
    int Build() const { return int(FileVersionLS & 0xFFFF); }
};

// Fills info with the version compiled into this program when filePath is one of the program's own
// executables (the running one, or zenbrook / zenbrook-cli beside it); other files have no version
// record and leave info untouched. Returns whether info was filled.
bool GetFileVersion(const QString& filePath, TFixedFileInfo& info);

// The size of a file in bytes; 0 when it does not exist or is not a file.
qint64 FileSizeOf(const QString& filePath);

// Whether some process (this one included) holds the file open for writing, or holds a lock on it.
// Open descriptors are found through /proc/<pid>/fd and their access mode through /proc/<pid>/fdinfo;
// processes of other users cannot be seen there, so a lock held on the file counts as well. False when
// the file does not exist.
bool IsFileInUse(const QString& filePath);

// A length in bytes as the lists show it: bytes / 1024 / 1024 with two decimals, the user's decimal
// separator and " MB" ("1.50 MB" for 1,572,864 bytes; "3072.00 MB" for 3 GiB).
QString FormatMegabytes(qint64 bytes);
