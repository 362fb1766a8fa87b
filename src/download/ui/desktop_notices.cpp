/*
 * Sends completion notices to the freedesktop notification service over D-Bus and maps the
 * service's replies back to the program. The constructor subscribes to ActionInvoked and
 * NotificationClosed and asks for the service's capabilities. Show sends Notify without waiting;
 * the reply either records the returned id with the notice's kind and file in m_sent, or emits
 * Refused. An invoked action is looked up in m_sent to emit LinkClicked, and the id of a closed
 * notice is removed.
 */
#include "download/ui/desktop_notices.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppId = QStringLiteral("app.zenbrook.Zenbrook");
}  // namespace

TDesktopNotices::TDesktopNotices(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {
    // Without a connection no signal is joined, and Show always returns false.
    if (!m_bus.isConnected()) return;
    // Any sender: the service may start after this program; only the ids of our own notices count.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
    // Whether bodies are markup decides how a file name with "&" or "<" must be written.
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(QDBusMessage::createMethodCall(
                                        kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
                                    this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        // Until this answer comes, m_markup stays false, so earlier bodies go unescaped. An error
        // reply leaves it false but still marks the capabilities known.
        if (reply.isValid()) m_markup = reply.value().contains(QStringLiteral("body-markup"));
        m_capabilitiesKnown = true;
        w->deleteLater();
    });
}

bool TDesktopNotices::Show(TNoticeKind kind, const QString& file, const QString& title, const QString& text,
                           const QString& leftCaption, const QString& rightCaption) {
    if (!Enabled || !Enabled() || !m_bus.isConnected()) return false;
    QString body = text;
    if (m_markup) body = body.toHtmlEscaped();
    // The texts break lines with a carriage return alone; the service wants a line feed.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList actions;
    // The action list holds pairs of key and caption. A blank caption adds neither.
    if (!leftCaption.trimmed().isEmpty()) actions << QLatin1String(kLeftAction) << leftCaption;
    if (!rightCaption.trimmed().isEmpty()) actions << QLatin1String(kRightAction) << rightCaption;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kAppId},
                            {QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The arguments follow the Notify method: application name, replaces-id 0 for a new notice,
    // icon, summary, body, actions, hints, and -1 to let the service choose how long the notice
    // stays.
    call << QStringLiteral("Zenbrook") << uint(0) << kAppId << title << body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, kind, file, text](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isValid())
                    m_sent.insert(reply.value(), {kind, file});
                else
                    emit Refused(kind, file, text);
                w->deleteLater();
            });
    // True only means the call went out. A failure reaches the caller later through Refused.
    return true;
}

void TDesktopNotices::onActionInvoked(uint id, const QString& action) {
    // Other programs' notices are announced on the same signal; only our own ids count.
    const auto it = m_sent.constFind(id);
    if (it == m_sent.constEnd()) return;
    const TSent sent = *it;
    if (action == QLatin1String(kLeftAction))
        emit LinkClicked(sent.Kind, sent.File, true);
    else if (action == QLatin1String(kRightAction))
        emit LinkClicked(sent.Kind, sent.File, false);
}

void TDesktopNotices::onClosed(uint id, uint) {
    // Once removed, an action on that id is no longer matched.
    m_sent.remove(id);
}
