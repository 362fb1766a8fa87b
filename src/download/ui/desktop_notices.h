#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <functional>

#include "shell/notice_kind.h"

// Completion notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), with the notice's two links as the notification's actions. Everything is asynchronous:
// the window never waits for the bus, and a notice that the service refuses, or that finds no service,
// comes back through Refused so that the program's own notice shows it instead.
class TDesktopNotices : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotices(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether notices should go to the desktop (the user's setting); unset means no.
    std::function<bool()> Enabled;

    // Sends a notice of the given kind (TNoticeKind) for file, with the
    // captions of its links (a blank caption: no action). False when it was not sent (off, or no bus):
    // the caller shows its own notice.
    bool Show(TNoticeKind kind, const QString& file, const QString& title, const QString& text,
              const QString& leftCaption, const QString& rightCaption);

    // Whether the service has told what it can do (its answer or its error has come).
    bool CapabilitiesKnown() const { return m_capabilitiesKnown; }

    static constexpr const char* kLeftAction = "left";
    static constexpr const char* kRightAction = "open-folder";

signals:
    // An action of a notice was chosen: left (convert or play) or right (open folder), for the notice's
    // own kind and file, however many notices came after it.
    void LinkClicked(TNoticeKind kind, const QString& file, bool left);
    // The service did not take the notice (no service, or an error).
    void Refused(TNoticeKind kind, const QString& file, const QString& text);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    struct TSent {
        TNoticeKind Kind = TNoticeKind::None;
        QString File;
    };
    QDBusConnection m_bus;
    bool m_capabilitiesKnown = false;
    bool m_markup = false;  // the service reads the body as markup: texts are escaped
    QHash<uint, TSent> m_sent;
};
