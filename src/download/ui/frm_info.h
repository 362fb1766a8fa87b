#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

// "Task Info": the log lines of one download task in a read-only memo, shown modally.
class TFrmInfo : public QDialog {
    Q_OBJECT
public:
    explicit TFrmInfo(QWidget* parent = nullptr);
    void ShowLog(const QStringList& lines);  // fills the memo and runs the dialog
    void SetLog(const QStringList& lines);   // fills the memo only

    QPlainTextEdit* logView;
    QPushButton* btnok;
};
