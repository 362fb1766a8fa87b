#include "base/ini_file.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace {
bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
}  // namespace

IniFile::IniFile(const QString& path) {
    load(path);
}

bool IniFile::load(const QString& path) {
    m_path = path;
    clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    setBytes(f.readAll());
    return true;
}

void IniFile::setBytes(QByteArray data) {
    clear();
    // A hand edit may have saved the file with a byte-order mark: UTF-8 is read as it is, UTF-16 decoded.
    if (data.startsWith("\xef\xbb\xbf")) {
        data.remove(0, 3);
    } else if (data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff")) {
        QStringDecoder utf16(data.startsWith("\xff") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const QString text = utf16.decode(data.mid(2));
        noteDamage(QStringLiteral("UTF-16 text"));
        data = text.toUtf8();
    }
    // NUL bytes are what a crash leaves in a file whose blocks were allocated but not yet written (or
    // what text of another encoding looks like): they are dropped, and the text around them read.
    if (const qsizetype nuls = data.count('\0')) {
        data.replace(QByteArray(1, '\0'), QByteArray());
        noteDamage(QStringLiteral("%1 NUL bytes").arg(nuls));
    }
    const QString text = QString::fromUtf8(data);
    if (!text.contains(QChar::ReplacementCharacter)) {
        parse(text.split(QLatin1Char('\n')), {});
        return;
    }
    // Some bytes are not UTF-8: each line is decoded alone, and those that are not UTF-8 keep their bytes.
    QStringList rows;
    QList<QByteArray> raw;
    for (const QByteArray& line : data.split('\n')) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        rows << utf8.decode(line);
        raw << (utf8.hasError() ? QByteArray(line).chopped(line.endsWith('\r') ? 1 : 0) : QByteArray());
    }
    parse(rows, raw);
}

void IniFile::setText(const QString& text) {
    m_damage.clear();
    parse(text.split(QLatin1Char('\n')), {});
}

void IniFile::noteDamage(const QString& found) {
    m_damage += (m_damage.isEmpty() ? QString() : QStringLiteral(", ")) + found;
}

void IniFile::parse(const QStringList& rows, const QList<QByteArray>& rawRows) {
    const QString found = m_damage;  // what load() saw before the text
    clear();
    m_damage = found;
    Section* cur = nullptr;
    int unreadable = 0;  // lines that are neither blank, a comment, a header nor a key
    for (int i = 0; i < rows.size(); ++i) {
        QString raw = rows[i];
        if (raw.endsWith(QLatin1Char('\r'))) raw.chop(1);
        const QByteArray bytes = rawRows.value(i);
        const QString t = raw.trimmed();
        if (i == rows.size() - 1 && t.isEmpty()) break;  // the newline that ends the file
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            const QString name = t.mid(1, t.size() - 2).trimmed();
            // A repeated header continues the first section of that name, as the platform's reader does.
            const bool known = findSection(name) != nullptr;
            cur = &ensureSection(name);
            if (!known) cur->headerBytes = bytes;
            continue;
        }
        if (!cur) {
            m_sections.push_back(Section{});
            cur = &m_sections.back();
        }
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0 || t.startsWith(QLatin1Char(';'))) {
            if (!t.isEmpty() && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('#')))
                ++unreadable;
            cur->lines.push_back(Line{QString(), raw, bytes});
            continue;
        }
        const QString key = t.left(eq).trimmed();
        if (findLine(*cur, key)) continue;  // the first of two equal keys wins
        insertKeyLine(*cur, int(cur->lines.size()), Line{key, t.mid(eq + 1).trimmed(), bytes});
    }
    if (unreadable > 0)
        noteDamage(unreadable == 1 ? QStringLiteral("1 line that is not a setting")
                                   : QStringLiteral("%1 lines that are not settings").arg(unreadable));
}

QString IniFile::text() const {
    return QString::fromUtf8(bytes());
}

QByteArray IniFile::bytes() const {
    QByteArray out;
    bool first = true;
    for (const Section& s : m_sections) {
        if (s.erased) continue;
        if (!s.name.isNull()) {
            // One blank line between sections, unless the previous section ends with one.
            if (!first && !out.endsWith("\n\n")) out += '\n';
            out += s.headerBytes.isEmpty() ? '[' + s.name.toUtf8() + "]" : s.headerBytes;
            out += '\n';
        }
        first = false;
        for (const Line& l : s.lines) {
            if (!l.bytes.isEmpty())
                out += l.bytes;
            else if (l.key.isEmpty())
                out += l.value.toUtf8();
            else
                out += l.key.toUtf8() + '=' + l.value.toUtf8();
            out += '\n';
        }
    }
    return out;
}

bool IniFile::save() const {
    return saveAs(m_path);
}

bool IniFile::saveAs(const QString& path) const {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray data = bytes();
    // QSaveFile::commit does not look at a failure of the final flush (a full disk): flush first, so
    // that a short write never replaces the old file.
    if (f.write(data) != data.size() || !f.flush()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

void IniFile::rebuildIndex() const {
    m_index.clear();
    for (int i = 0; i < m_sections.size(); ++i)
        if (!m_sections[i].name.isNull() && !m_sections[i].erased)
            m_index.insert(m_sections[i].name.toCaseFolded(), i);
    m_indexValid = true;
}

void IniFile::compact() {
    m_sections.removeIf([](const Section& s) { return s.erased; });
    m_erased = 0;
    m_indexValid = false;
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    if (!m_indexValid) rebuildIndex();
    const auto it = m_index.constFind(name.toCaseFolded());
    return it == m_index.cend() ? nullptr : &m_sections[*it];
}

IniFile::Section* IniFile::findSection(const QString& name) {
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

IniFile::Section& IniFile::ensureSection(const QString& name) {
    if (Section* s = findSection(name)) return *s;
    Section added;
    added.name = name.isNull() ? QString(QLatin1String("")) : name;
    m_sections.push_back(std::move(added));
    m_index.insert(m_sections.back().name.toCaseFolded(), int(m_sections.size()) - 1);
    return m_sections.back();
}

namespace {
constexpr int kShortSection = 8;  // keys of a section this short are compared one by one
}  // namespace

const IniFile::Line* IniFile::findLine(const Section& s, const QString& key) const {
    if (s.lines.size() <= kShortSection) {
        for (const Line& l : s.lines)
            if (!l.key.isEmpty() && sameName(l.key, key)) return &l;
        return nullptr;
    }
    if (!s.keyIndexValid) {
        s.keyIndex.clear();
        // Backwards, so that of two equal keys the first one is what the index keeps, as lookups always did.
        for (int i = int(s.lines.size()) - 1; i >= 0; --i)
            if (!s.lines[i].key.isEmpty()) s.keyIndex.insert(s.lines[i].key.toCaseFolded(), i);
        s.keyIndexValid = true;
    }
    const auto it = s.keyIndex.constFind(key.toCaseFolded());
    return it == s.keyIndex.cend() ? nullptr : &s.lines[*it];
}

IniFile::Line* IniFile::findLine(Section& s, const QString& key) {
    return const_cast<Line*>(std::as_const(*this).findLine(std::as_const(s), key));
}

void IniFile::insertKeyLine(Section& s, int at, Line line) {
    const QString folded = line.key.toCaseFolded();
    s.lines.insert(at, std::move(line));
    // Only keyless lines moved, so every indexed position still holds.
    if (s.keyIndexValid && !s.keyIndex.contains(folded)) s.keyIndex.insert(folded, at);
}

bool IniFile::sectionExists(const QString& section) const {
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    return s && findLine(*s, key);
}

QStringList IniFile::sections() const {
    QStringList out;
    for (const Section& s : m_sections)
        if (!s.name.isNull() && !s.erased) out << s.name;
    return out;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty()) out << l.key;
    return out;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const Section* s = findSection(section);
    if (!s) return def;
    const Line* l = findLine(*s, key);
    return l ? l->value : def;
}

qint64 IniFile::readInt64(const QString& section, const QString& key, qint64 def) const {
    const QString v = readString(section, key);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok, 10);
    return ok ? n : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    const qint64 n = readInt64(section, key, def);
    return (n < INT_MIN || n > INT_MAX) ? def : int(n);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInt64(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    Section& s = ensureSection(section);
    // Values are single lines; a line break would split the entry.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (Line* l = findLine(s, key)) {
        l->value = v;
        l->bytes.clear();  // the line is the program's now: written as UTF-8
        return;
    }
    // New keys go after the last key of the section, before trailing blank lines.
    int at = s.lines.size();
    while (at > 0 && s.lines[at - 1].key.isEmpty() && s.lines[at - 1].value.trimmed().isEmpty()) --at;
    insertKeyLine(s, at, Line{key, v, {}});
}

void IniFile::writeInteger(const QString& section, const QString& key, qint64 value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::eraseSection(const QString& section) {
    Section* s = findSection(section);
    if (!s) return;
    // Marked, not removed: the positions of the sections after it stay as the index knows them.
    s->erased = true;
    s->lines.clear();
    m_index.remove(section.toCaseFolded());
    if (++m_erased > 64 && m_erased > m_sections.size() / 2) compact();
}

void IniFile::deleteKey(const QString& section, const QString& key) {
    if (Section* s = findSection(section))
        for (int i = 0; i < s->lines.size(); ++i)
            if (!s->lines[i].key.isEmpty() && sameName(s->lines[i].key, key)) {
                s->lines.removeAt(i);
                s->keyIndexValid = false;  // the positions after i moved
                return;
            }
}

void IniFile::clear() {
    m_damage.clear();
    m_sections.clear();
    m_index.clear();
    m_indexValid = true;
    m_erased = 0;
}

IniFile LoadOwnIniFile(const QString& path, TDamagedFile* damage) {
    IniFile ini(path);
    *damage = {};
    if (ini.damage().isEmpty()) return ini;
    damage->Found = ini.damage();
    for (int n = 1; n < 100; ++n) {
        const QString copy =
            path + QStringLiteral(".bad") + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        if (QFile::exists(copy)) continue;
        if (QFile::copy(path, copy)) damage->KeptAs = copy;
        break;
    }
    return ini;
}
