#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// INI text as the program's own files use it: "[Section]" lines and "key=value" lines. Section and key
// names compare without regard to case, the order of the file is kept, a value is the text after the
// first "=" with surrounding blanks removed. Saving goes through a temporary file and a rename, so a
// crash leaves either the old or the new file, never half of one.
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(const QString& path);  // reads the file when it exists

    const QString& path() const { return m_path; }
    bool load(const QString& path);  // false when the file cannot be read (the content is then empty)
    bool save() const;               // writes to path()
    bool saveAs(const QString& path) const;
    void setText(const QString& text);  // replaces the content with parsed text
    void setBytes(QByteArray data);     // replaces the content with the file's bytes, as load() reads them
    QString text() const;               // the file as it would be written, decoded
    QByteArray bytes() const;           // the file as it would be written
    // What load() found that is not INI text of the program's own form, read past as far as possible:
    // "UTF-16 text", "4096 NUL bytes", "3 lines that are not settings". Empty for a clean file.
    const QString& damage() const { return m_damage; }

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    // Decimal integers; anything else (empty, a word, trailing garbage) gives def.
    qint64 readInt64(const QString& section, const QString& key, qint64 def) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    // True for any integer other than 0; a value that is not a number gives def.
    bool readBool(const QString& section, const QString& key, bool def) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, qint64 value);
    void writeBool(const QString& section, const QString& key, bool value);  // "1" or "0"

    void eraseSection(const QString& section);
    void deleteKey(const QString& section, const QString& key);
    void clear();

private:
    struct Line {
        QString key;    // empty for a comment or blank line
        QString value;  // the raw line for comments
        // The line's bytes as read when they are not UTF-8 (a folder named in another encoding): written
        // back as they were while the line is not changed, so that saving changes nothing it did not set.
        QByteArray bytes;
    };
    struct Section {
        QString name;
        QByteArray headerBytes;  // the header line's bytes when they are not UTF-8, as Line::bytes
        QVector<Line> lines;
        bool erased = false;  // left in place until compact() so that positions stay valid
        // Case-folded key -> position in lines, made on the first lookup in a long section (a stream's
        // segment table holds thousands of keys) and kept up to date as keys are added.
        mutable QHash<QString, int> keyIndex;
        mutable bool keyIndexValid = false;
    };

    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    Section& ensureSection(const QString& name);
    const Line* findLine(const Section& s, const QString& key) const;
    Line* findLine(Section& s, const QString& key);
    // Puts a key line at position at, after which the section holds only lines without a key.
    void insertKeyLine(Section& s, int at, Line line);

    // rows: the file's lines; raw: for each, its bytes when they are not UTF-8 (empty: they are), or
    // nothing at all for text that came as text.
    void parse(const QStringList& rows, const QList<QByteArray>& raw);
    void noteDamage(const QString& found);
    void rebuildIndex() const;
    // Drops erased sections once they are many, so that erasing n sections one by one costs O(n).
    void compact();

    QString m_path;
    QVector<Section> m_sections;  // a nameless first section holds lines before any header
    // Case-folded section name -> position in m_sections, so that files of many sections (a task or
    // file list of years) load, read, write and erase in linear time. Rebuilt when erased sections are
    // dropped.
    mutable QHash<QString, int> m_index;
    mutable bool m_indexValid = true;
    int m_erased = 0;  // sections marked erased and not yet dropped
    QString m_damage;
};

// A list the program keeps for itself (tasks, files, conversions) found damaged at load.
struct TDamagedFile {
    QString Found;   // IniFile::damage()
    QString KeptAs;  // the copy of the file as it was; empty when it could not be made
};

// Reads a file the program writes itself. When it is damaged, the file as it was is first copied beside
// it as NAME.bad (NAME.bad.2, ... when that is taken by an earlier copy), since the program will write
// over it with what it could read; `damage` says what was found and where the copy is.
IniFile LoadOwnIniFile(const QString& path, TDamagedFile* damage);
