#pragma once

#include <QObject>
#include <QString>
#include <memory>

class TApplication;
class TFrmMain;
class TSingleInstance;
class TUnixSignalWatcher;

// The start of the GUI program once the application object exists. Everything that can reach the
// program from outside (TERM and INT, a later start's hand-over) is connected before anything can block
// (the command line's New Download dialog runs its own event loop), so nothing that comes meanwhile is
// dropped or ignored.
class TProgramStart : public QObject {
    Q_OBJECT
public:
    enum TOutcome {
        poRun,         // this is the first copy: the main window exists and runs
        poHandedOver,  // another copy took the request; end with 0
        poNoAnswer     // another copy holds the program folder but does not answer; end non-zero
    };

    explicit TProgramStart(const QString& appDir, QObject* parent = nullptr);
    ~TProgramStart() override;

    // Decides whether this copy runs; when it does, makes the application (its start runs) and connects
    // the hand-overs and termination signals to it. Touches no file of the program folder unless it runs.
    TOutcome Begin(const QString& commandLineAddress);
    // Shows the window, after the command line's New Download dialog (which waits until it closes).
    void Show();

    TApplication* App() const { return m_app.get(); }
    TFrmMain* Window() const;
    // The line printed when the outcome is poNoAnswer.
    static QString NoAnswerText();

private:
    QString m_appDir;
    QString m_address;
    std::unique_ptr<TUnixSignalWatcher> m_signals;
    std::unique_ptr<TSingleInstance> m_instance;
    std::unique_ptr<TApplication> m_app;
};
