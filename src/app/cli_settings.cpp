/*
 * Holds two settings helpers. PrepareStoredPassword, which main calls before any verb runs, seals
 * a hand-typed proxy password and warns when the stored one cannot be opened. The settings verb
 * loads config.ini with its defaults and prints each value under its section name.
 */
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "app/cli_verbs.h"
#include "base/app_paths.h"
#include "shell/secret_box.h"
#include "shell/settings_store.h"

namespace {
const char* yesNo(bool b) {
    return b ? "yes" : "no";
}
// Any proxy type other than HTTP or SOCKS, including no proxy, is shown as none.
const char* proxyTypeName(TProxyInfo::TProxyType t) {
    switch (t) {
        case TProxyInfo::ptHttp:
            return "HTTP";
        case TProxyInfo::ptSocks:
            return "SOCKS 5";
        default:
            return "none";
    }
}
}  // namespace

void PrepareStoredPassword() {
    const QString dir = AppDir();
    // Sealing comes before loading, so the load below sees the password as it is stored after
    // sealing.
    SettingsStore::SealHandTypedPassword(dir);
    TConfigInfo c;
    SettingsStore::Load(c, dir, false);
    // The warning is printed only for a stored password that cannot be opened; SecretBox's key
    // problem, when there is one, is appended after a colon.
    if (!c.PasswordLost) return;
    std::fprintf(stderr,
                 "zenbrook-cli: the stored proxy password can not be opened with this user's key; enter it "
                 "again in the program's Proxy Settings%s%s\n",
                 SecretBox::KeyProblem().isEmpty() ? "" : ": ", qUtf8Printable(SecretBox::KeyProblem()));
}

// Prints what the program would use, from config.ini and the defaults. The proxy password is never
// printed, only whether one is set.
int RunSettingsVerb(const QStringList& args) {
    // The verb takes no arguments; any argument gives usage and exit code 2.
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: zenbrook-cli settings\n");
        return 2;
    }
    TConfigInfo c;
    const QString dir = AppDir();
    SettingsStore::Load(c, dir, false);
    const QString path = SettingsStore::ConfigPath(dir);
    // Each value is indented under its section, with its name padded to 14 columns.
    auto line = [](const char* name, const QString& value) {
        std::printf("  %-14s %s\n", name, qPrintable(value));
    };
    // Without a config file the values printed are the defaults, and the path is still shown.
    std::printf("config file     %s%s\n", qPrintable(path),
                QFileInfo::exists(path) ? "" : " (not written yet: defaults)");
    std::printf("[Settings]\n");
    line("SaveDir", c.SaveDir);
    line("AutoName", yesNo(c.AutoName));
    line("AutoPlay", yesNo(c.AutoPlay));
    line("PlaySound", yesNo(c.PlaySound));
    line("SoundFile", c.SoundFile);
    line("HintPanel", yesNo(c.HintPanel));
    line("CloseAsk", yesNo(c.CloseAsk));
    line("CloseApp", c.CloseApp ? QStringLiteral("exit program") : QStringLiteral("minimize to tray"));
    line("AutoConvert", yesNo(c.AutoConvert));
    line("MediaType", QString::number(c.MediaType));
    line("Speed", c.Speed ? QStringLiteral("speed priority") : QStringLiteral("quality priority"));
    line("MaxPage", QString::number(c.MaxPage));
    line("CheckNew", yesNo(c.CheckNew));
    line("Tips", yesNo(c.Tips));
    line("Language", c.Language);
    std::printf("[Task]\n");
    line("MaxTask", QString::number(c.MaxTask));
    line("TimeOut", QString::number(c.TimeOut) + QStringLiteral(" s"));
    std::printf("[Proxy]\n");
    line("Type", QLatin1String(proxyTypeName(c.Proxy.ProxyType)));
    line("Host", c.Proxy.Host);
    line("Port", c.Proxy.Port);
    line("AuthType",
         c.Proxy.AuthType == TProxyInfo::atBasic ? QStringLiteral("basic") : QStringLiteral("none"));
    line("User", c.Proxy.User);
    // PasswordLost is tested first, so a password that cannot be opened is reported as such
    // whatever Proxy.Password holds.
    line("Password", c.PasswordLost               ? QStringLiteral("(stored, can not be opened)")
                     : c.Proxy.Password.isEmpty() ? QStringLiteral("(not set)")
                                                  : QStringLiteral("(set)"));
    std::printf("[Site]\n");
    line("BaseURL", c.Site.BaseURL);
    line("UpdateHost", c.Site.UpdateHost);
    line("HomePage", c.Site.HomePage);
    line("SupportMail", c.Site.SupportMail);
    line("TutorialVideo", c.Site.TutorialVideo);
    return 0;
}
