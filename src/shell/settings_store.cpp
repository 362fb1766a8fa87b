/*
 * Maps the settings record onto the config.ini sections [Settings], [Task], [Proxy], [Site],
 * [Desktop] and [Playback] through IniFile. Load reads each key with its default and opens the
 * sealed proxy password with SecretBox. It puts the chosen site profile in use before reading the
 * site address, because that address defaults to the profile's. Save writes the same keys into the
 * file as loaded, so other lines survive, and seals the password again. SealHandTypedPassword does
 * only the password part, for a password typed into the file.
 */
#include "shell/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include "base/app_paths.h"
#include "base/ini_file.h"
#include "search/site_profiles.h"
#include "shell/app_flags.h"
#include "shell/language.h"
#include "shell/secret_box.h"

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kTask = QStringLiteral("Task");
const QString kProxy = QStringLiteral("Proxy");
const QString kSite = QStringLiteral("Site");
const QString kDesktop = QStringLiteral("Desktop");
const QString kPlayback = QStringLiteral("Playback");  // beside [Settings], whose keys are a fixed set
}  // namespace

namespace SettingsStore {

QString ConfigPath(const QString& appDir) {
    return appDir + QStringLiteral("config.ini");
}

QString ProfileBaseURL() {
    return SiteProfiles::Current()->BaseURL;
}

// A negative value is raised to 0, so HlsMaxHeight=-5 means no limit.
int HlsMaxHeight(const QString& appDir) {
    const IniFile ini(ConfigPath(appDir));
    return qMax(0, ini.readInteger(QStringLiteral("Download"), QStringLiteral("HlsMaxHeight"), 0));
}

// The BaseURL follows the profile in use at the moment of the call, so a call before a Load and
// one after it can differ.
TSiteInfo DefaultSite() {
    TSiteInfo s;
    s.BaseURL = ProfileBaseURL();
    s.UpdateHost = QStringLiteral("http://update.zenbrook.app");
    s.HomePage = QStringLiteral("https://zenbrook.app");
    s.SupportMail = QStringLiteral("support@zenbrook.app");
    s.TutorialVideo = QStringLiteral("zenbrook-tour");
    return s;
}

void Load(TConfigInfo& cfg, const QString& appDir, bool createSaveDir) {
    cfg.AppDir = appDir;
    const IniFile ini(ConfigPath(appDir));

    // This global flag is set here, and Save writes CloseAsk from it rather than from
    // cfg.CloseAsk.
    TAppFlags::CloseQuestion = ini.readBool(kSettings, QStringLiteral("CloseAsk"), false);

    const QString defaultSave = appDir + QStringLiteral("Videos");
    cfg.SaveDir = ini.readString(kSettings, QStringLiteral("SaveDir"), defaultSave);
    // An empty value cannot name a folder: use the default one.
    if (cfg.SaveDir.trimmed().isEmpty()) cfg.SaveDir = defaultSave;
    if (createSaveDir && !QDir(cfg.SaveDir).exists())
        QDir().mkpath(cfg.SaveDir);  // a failure is not reported

    cfg.CloseApp = ini.readBool(kSettings, QStringLiteral("CloseApp"), false);
    cfg.PlaySound = ini.readBool(kSettings, QStringLiteral("PlaySound"), true);
    cfg.HintPanel = ini.readBool(kSettings, QStringLiteral("HintPanel"), true);
    cfg.DesktopNotices = ini.readBool(kDesktop, QStringLiteral("Notifications"), false);
    cfg.AutoConvert = ini.readBool(kSettings, QStringLiteral("AutoConvert"), false);
    cfg.MediaType = ini.readInteger(kSettings, QStringLiteral("MediaType"), 0);
    cfg.AutoName = ini.readBool(kSettings, QStringLiteral("AutoName"), true);
    cfg.AutoPlay = ini.readBool(kSettings, QStringLiteral("AutoPlay"), true);
    cfg.PlayWhileDownloading = ini.readBool(kPlayback, QStringLiteral("PlayWhileDownloading"), false);
    // Until a language is stored (the first run), the user's locale chooses among the shipped files.
    cfg.Language = ini.valueExists(kSettings, QStringLiteral("Language"))
                       ? ini.readString(kSettings, QStringLiteral("Language"))
                       : DefaultLanguage(appDir, QLocale::system());
    // The program folder's own sound when it has one, else the one shipped with the program.
    QString sound = appDir + QStringLiteral("complete.wav");
    if (!QFileInfo(sound).isFile()) sound = DataDir() + QStringLiteral("complete.wav");
    // A stored SoundFile wins even when it names no file; the search above only sets the default.
    cfg.SoundFile = ini.readString(kSettings, QStringLiteral("SoundFile"), sound);
    cfg.MaxPage = ini.readInteger(kSettings, QStringLiteral("MaxPage"), 5);
    cfg.Tips = ini.readBool(kSettings, QStringLiteral("Tips"), true);
    cfg.CheckNew = ini.readBool(kSettings, QStringLiteral("CheckNew"), true);
    cfg.Speed = ini.readBool(kSettings, QStringLiteral("Speed"), false);
    cfg.MaxTask = ini.readInteger(kTask, QStringLiteral("MaxTask"), 5);
    cfg.TimeOut = ini.readInteger(kTask, QStringLiteral("TimeOut"), 30);
    cfg.TipsIndex = ini.readInteger(kSettings, QStringLiteral("TipsIndex"), 0);
    cfg.CloseAsk = ini.readBool(kSettings, QStringLiteral("CloseAsk"), false);

    TProxyInfo& p = cfg.Proxy;
    p.User = ini.readString(kProxy, QStringLiteral("User"));
    // The stored form is kept as read, so Save can write it back unchanged when it cannot be
    // opened.
    cfg.StoredPassword = ini.readString(kProxy, QStringLiteral("Password"));
    bool opened = true;
    // Plain text comes back unchanged with opened true; a sealed value that fails to open gives an
    // empty Password and sets PasswordLost.
    p.Password = SecretBox::Unprotect(cfg.StoredPassword, &opened);
    cfg.PasswordLost = !opened;
    p.Host = ini.readString(kProxy, QStringLiteral("Host"));
    // The port is kept under the key "Prot"; Save writes the same key, so the two must stay alike.
    p.Port = ini.readString(kProxy, QStringLiteral("Prot"));
    // The default -1 is out of range, so a missing or out-of-range Type (say 7) leaves ProxyType
    // untouched; AuthType below works the same way with 0 and 1.
    const int type = ini.readInteger(kProxy, QStringLiteral("Type"), -1);
    if (type >= 0 && type <= 2) p.ProxyType = TProxyInfo::TProxyType(type);
    const int auth = ini.readInteger(kProxy, QStringLiteral("AuthType"), -1);
    if (auth == 0 || auth == 1) p.AuthType = TProxyInfo::TAuthType(auth);

    // Taken before the profile changes, but only its UpdateHost, HomePage, SupportMail and
    // TutorialVideo are used; BaseURL is read from the newly used profile below.
    const TSiteInfo def = DefaultSite();
    // The chosen site profile is put in use at once; one that cannot be used leaves the previous one.
    cfg.Site.Profile = ini.readString(kSite, QStringLiteral("Profile"));
    cfg.Site.ProfileError.clear();
    // Use is called even with an empty name. When it fails without giving a reason, "unusable" is
    // stored, so ProfileError is never empty after a failure.
    if (!SiteProfiles::Use(cfg.Site.Profile, appDir, &cfg.Site.ProfileError) &&
        cfg.Site.ProfileError.isEmpty())
        cfg.Site.ProfileError = QStringLiteral("unusable");
    // The profile's address unless config.ini names one.
    cfg.Site.BaseURL = ini.readString(kSite, QStringLiteral("BaseURL"), ProfileBaseURL());
    while (cfg.Site.BaseURL.endsWith(QLatin1Char('/'))) cfg.Site.BaseURL.chop(1);
    cfg.Site.UpdateHost = ini.readString(kSite, QStringLiteral("UpdateHost"), def.UpdateHost);
    cfg.Site.HomePage = ini.readString(kSite, QStringLiteral("HomePage"), def.HomePage);
    cfg.Site.SupportMail = ini.readString(kSite, QStringLiteral("SupportMail"), def.SupportMail);
    cfg.Site.TutorialVideo = ini.readString(kSite, QStringLiteral("TutorialVideo"), def.TutorialVideo);
}

bool Save(TConfigInfo& cfg) {
    IniFile ini(ConfigPath(cfg.AppDir));  // keeps lines this program does not own
    ini.writeBool(kSettings, QStringLiteral("CloseAsk"), TAppFlags::CloseQuestion);
    ini.writeString(kSettings, QStringLiteral("SaveDir"), cfg.SaveDir);
    ini.writeBool(kSettings, QStringLiteral("CloseApp"), cfg.CloseApp);
    ini.writeBool(kSettings, QStringLiteral("PlaySound"), cfg.PlaySound);
    ini.writeBool(kSettings, QStringLiteral("HintPanel"), cfg.HintPanel);
    ini.writeBool(kDesktop, QStringLiteral("Notifications"), cfg.DesktopNotices);
    ini.writeBool(kSettings, QStringLiteral("AutoConvert"), cfg.AutoConvert);
    ini.writeInteger(kSettings, QStringLiteral("MediaType"), cfg.MediaType);
    ini.writeBool(kSettings, QStringLiteral("AutoName"), cfg.AutoName);
    ini.writeBool(kSettings, QStringLiteral("AutoPlay"), cfg.AutoPlay);
    ini.writeBool(kPlayback, QStringLiteral("PlayWhileDownloading"), cfg.PlayWhileDownloading);
    ini.writeInteger(kSettings, QStringLiteral("MaxPage"), cfg.MaxPage);
    ini.writeInteger(kTask, QStringLiteral("MaxTask"), cfg.MaxTask);
    ini.writeInteger(kTask, QStringLiteral("TimeOut"), cfg.TimeOut);
    ini.writeString(kSettings, QStringLiteral("SoundFile"), cfg.SoundFile);
    ini.writeBool(kSettings, QStringLiteral("Tips"), cfg.Tips);
    ini.writeInteger(kSettings, QStringLiteral("TipsIndex"), cfg.TipsIndex);
    ini.writeString(kSettings, QStringLiteral("Language"), cfg.Language);
    ini.writeBool(kSettings, QStringLiteral("CheckNew"), cfg.CheckNew);
    ini.writeBool(kSettings, QStringLiteral("Speed"), cfg.Speed);

    const TProxyInfo& p = cfg.Proxy;
    ini.writeString(kProxy, QStringLiteral("User"), p.User);
    // Skipped only when the stored password was lost and nothing new was typed; StoredPassword
    // then goes back unchanged. An empty Password with nothing lost seals to empty text, which
    // clears the stored one.
    if (!cfg.PasswordLost || !p.Password.isEmpty()) {
        const QString sealed = SecretBox::Protect(p.Password);
        // A password that cannot be sealed now (the key is refused) is not stored; the old value stays.
        if (sealed.isEmpty() && !p.Password.isEmpty()) {
            // When the key refuses a new password, the old stored value stays, and PasswordLost is
            // true only if there was one.
            cfg.PasswordLost = !cfg.StoredPassword.isEmpty();
        } else {
            cfg.StoredPassword = sealed;
            cfg.PasswordLost = false;
        }
    }
    ini.writeString(kProxy, QStringLiteral("Password"), cfg.StoredPassword);
    ini.writeString(kProxy, QStringLiteral("Host"), p.Host);
    ini.writeString(kProxy, QStringLiteral("Prot"), p.Port);
    // Only atBasic maps to 1; every other AuthType is written as 0.
    ini.writeInteger(kProxy, QStringLiteral("AuthType"), p.AuthType == TProxyInfo::atBasic ? 1 : 0);
    // A ProxyType outside ptNone..ptSocks writes no Type, so the file keeps whatever value it
    // held.
    if (p.ProxyType >= TProxyInfo::ptNone && p.ProxyType <= TProxyInfo::ptSocks)
        ini.writeInteger(kProxy, QStringLiteral("Type"), int(p.ProxyType));

    // BaseURL is always written, so after the first Save the profile's address is fixed in the
    // file and later profile changes no longer move it.
    ini.writeString(kSite, QStringLiteral("BaseURL"), cfg.Site.BaseURL);
    // Profile is written only when the file already had the key or a profile is chosen, so a
    // default setup gains no empty Profile line.
    if (ini.valueExists(kSite, QStringLiteral("Profile")) || !cfg.Site.Profile.isEmpty())
        ini.writeString(kSite, QStringLiteral("Profile"), cfg.Site.Profile);
    ini.writeString(kSite, QStringLiteral("UpdateHost"), cfg.Site.UpdateHost);
    ini.writeString(kSite, QStringLiteral("HomePage"), cfg.Site.HomePage);
    ini.writeString(kSite, QStringLiteral("SupportMail"), cfg.Site.SupportMail);
    ini.writeString(kSite, QStringLiteral("TutorialVideo"), cfg.Site.TutorialVideo);
    return ini.save();
}

// Reads only the password key. An empty or already sealed value, or a key that refuses sealing,
// leaves the file untouched.
bool SealHandTypedPassword(const QString& appDir) {
    IniFile ini(ConfigPath(appDir));
    const QString stored = ini.readString(kProxy, QStringLiteral("Password"));
    if (stored.isEmpty() || SecretBox::IsProtected(stored)) return false;
    const QString sealed = SecretBox::Protect(stored);
    if (sealed.isEmpty()) return false;
    ini.writeString(kProxy, QStringLiteral("Password"), sealed);
    return ini.save();
}

}  // namespace SettingsStore
