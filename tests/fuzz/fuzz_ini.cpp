// The INI reader on any text (config.ini, task.cfg, FileList.cfg, language files, update information): every
// value reads, and the text it writes reads back to the same sections and values.
#include "base/ini_file.h"
#include "fuzz_text.h"
#include "shell/check_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile ini;
    ini.setText(FuzzText(data, size));
    for (const QString& section : ini.sections())
        for (const QString& key : ini.keys(section)) {
            ini.readString(section, key);
            ini.readInt64(section, key, 0);
            ini.readBool(section, key, false);
        }
    IniFile again;
    again.setText(ini.text());
    FUZZ_CHECK(again.sections() == ini.sections());
    for (const QString& section : ini.sections())
        for (const QString& key : ini.keys(section))
            FUZZ_CHECK(again.readString(section, key) == ini.readString(section, key));
    // The same bytes as a file's: another encoding, NUL bytes and binary lines are read past.
    IniFile raw;
    raw.setBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const QString& section : raw.sections())
        for (const QString& key : raw.keys(section)) raw.readString(section, key);
    raw.bytes();
    int remote = 0;
    QString getUrl;
    TCheckUpdate::ReadInfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), 125,
                           QStringLiteral("http://127.0.0.1/download.html"), remote, getUrl);
    return 0;
}
