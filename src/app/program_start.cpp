#include "program_start.h"

#include "command_line.h"
#include "language.h"
#include "main_window.h"
#include "single_instance.h"
#include "startup_report.h"
#include "unix_signal_watcher.h"

TProgramStart::TProgramStart(const QString& appDir, QObject* parent) : QObject(parent), m_appDir(appDir) {}

TProgramStart::~TProgramStart() {
    // The window goes first: its shutdown steps may still be reached through the signal connections.
    m_window.reset();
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

    m_window = std::make_unique<TFrmMain>();
    // Both are handled by the window's event loop or by any nested one (a dialog's), in arrival order.
    connect(m_instance.get(), &TSingleInstance::activationRequested, m_window.get(),
            &TFrmMain::ActivateFromRequest);
    connect(m_signals.get(), &TUnixSignalWatcher::terminationRequested, m_window.get(),
            &TFrmMain::CloseWithoutAsking);
    return poRun;
}

void TProgramStart::Show() {
    if (!m_window) return;
    // The command line's address: the dialog opens before the window is first shown.
    const bool file = IsLocalFileRequest(m_address);
    if (!file && !m_address.isEmpty()) m_window->NewDownload(m_address);
    // A termination during the dialog closed the program already.
    if (m_window->Closing()) return;
    ReportWhenVisible(m_window.get());
    m_window->show();
    // A file given on the command line plays in the shown window.
    if (file) m_window->OpenMediaFile(m_address);
}
