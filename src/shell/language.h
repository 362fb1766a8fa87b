#pragma once

#include <QLocale>
#include <QString>

#include "shell/config_info.h"

// Interface texts. Every text a window shows at run time is looked up by section and key in the language
// file chosen at start, with a built-in default. The file is never written; it is read once and kept,
// and an edit made while the program runs shows at the next lookup.

// AppDir + "Languages/" when that folder exists, else the folder of language files shipped with the
// program (DataDir; a program folder set by ZENBROOK_HOME need not hold its own copy).
QString LanguagesDir(const QString& appDir);

// The language a first run starts with: the language of the given locale (the user's, from LANG and
// LC_*) when a file of its English name is there ("German" for de_DE: German.ini), else "English".
QString DefaultLanguage(const QString& appDir, const QLocale& locale);

// Chooses AppDir + "Languages/" + cfg.Language + ".ini"; when that file does not exist, cfg.Language
// becomes "English" and English.ini is used whether it exists or not. Sets cfg.LanguageFile.
void ChooseLanguage(TConfigInfo& cfg);

// The language file in use (empty before ChooseLanguage).
QString LanguageFilePath();
void SetLanguageFilePath(const QString& path);

// The value of key in section, or def when the file or the key is missing. A key present with an empty
// value gives empty text. Safe to call from any thread.
QString LangText(const QString& section, const QString& key, const QString& def);

QString LangFontName();  // "DefaultFont" or "Arial"
int LangFontSize();      // "DefaultFontSize" or 8 (also for a value that is not a number)

// Character set numbers as the language files name them ("ANSI_CHARSET" = 0, "DEFAULT_CHARSET" = 1, ...).
// Without a language file, or for a name that is not in the table: DEFAULT_CHARSET.
enum { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1 };
int LangCharset();
int CharsetFromName(const QString& name);  // -1 for an unknown name
