#pragma once

#include <QString>

#include "shell/config_info.h"

// Reading and writing config.ini. The Settings page is the editor of the record; these functions are
// the file side of its Load and Apply.
namespace SettingsStore {

// AppDir + "config.ini".
QString ConfigPath(const QString& appDir);

// Fills cfg from config.ini in appDir (defaults for a missing file or key), puts the site profile of
// [Site] Profile in use (when it cannot be used, the one in use stays and Site.ProfileError says why),
// sets the close-question flag from CloseAsk and (unless createSaveDir is false) creates the save folder
// when it does not exist.
// Proxy Type and AuthType outside their ranges leave the field as it was in cfg.
void Load(TConfigInfo& cfg, const QString& appDir, bool createSaveDir = true);

// Writes every key of the record (and the [Site] values as read) into config.ini, keeping any other
// lines of the file. CloseAsk is written from the close-question flag. The proxy password is sealed;
// a stored one that could not be opened stays as it is unless a new one was entered (which then
// clears PasswordLost). False when the file cannot be written.
bool Save(TConfigInfo& cfg);

// A password typed into config.ini by hand is replaced by its sealed form (as an Apply would do); the
// rest of the file stays. False when the file holds none or it cannot be sealed or written.
bool SealHandTypedPassword(const QString& appDir);

// Default site and maker addresses (the site's: the BaseURL of the site profile in use).
TSiteInfo DefaultSite();

// The BaseURL of the site profile in use: the site address when config.ini names none.
QString ProfileBaseURL();

// [Download] HlsMaxHeight of config.ini in appDir: HLS variants higher than this many lines are passed
// over; 0 (the default) puts no limit.
int HlsMaxHeight(const QString& appDir);

}  // namespace SettingsStore
