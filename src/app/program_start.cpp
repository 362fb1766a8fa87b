#include "app/program_start.h"

#include "app/application.h"
#include "app/main_window.h"
#include "shell/command_line.h"
#include "shell/language.h"
#include "shell/single_instance.h"
#include "shell/ui/startup_report.h"
#include "shell/unix_signal_watcher.h"

TProgramStart::TProgramStart(const QString& appDir, QObject* parent) : QObject(parent), m_appDir(appDir) {}

TProgramStart::~TProgramStart() {
    // The application stops first: its shutdown steps may still be reached through the signal
    // connections.
    m_app.reset();
}

TFrmMain* TProgramStart::Window() const {
    return m_app ? &m_app->Window() : nullptr;
}

QString TProgramStart::NoAnswerText() {
    return LangText(QStringLiteral("Message"), QStringLiteral("NoAnswer"),
                    QStringLiteral("Zenbrook is running but does not answer"));
}

TProgramStart::TOutcome TProgramStart::Begin(const QString& commandLineAddress) {
    m_address = commandLineAddress;
    // From here on TERM and INT wait in a queue for the main window, which closes through its saving
    // steps.
    m_signals = std::make_unique<TUnixSignalWatcher>();
    m_instance = std::make_unique<TSingleInstance>(m_appDir);
    if (m_instance->anotherInstanceTook(m_address))
        return m_instance->otherDoesNotAnswer() ? poNoAnswer : poHandedOver;

    m_app = std::make_unique<TApplication>();
    // Both are handled by the window's event loop or by any nested one (a dialog's), in arrival order.
    connect(m_instance.get(), &TSingleInstance::activationRequested, m_app.get(),
            &TApplication::ActivateFromRequest);
    connect(m_signals.get(), &TUnixSignalWatcher::terminationRequested, &m_app->Window(),
            &TFrmMain::CloseWithoutAsking);
    return poRun;
}

void TProgramStart::Show() {
    if (!m_app) return;
    TFrmMain& window = m_app->Window();
    // The command line's address: the dialog opens before the window is first shown.
    const bool file = IsLocalFileRequest(m_address);
    if (!file && !m_address.isEmpty()) m_app->NewDownload(m_address);
    // A termination during the dialog closed the program already.
    if (window.Closing()) return;
    ReportWhenVisible(&window);
    window.show();
    // A file given on the command line plays in the shown window.
    if (file) m_app->OpenMediaFile(m_address);
}
