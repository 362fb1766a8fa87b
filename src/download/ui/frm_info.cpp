/*
 * A modal dialog that shows a task's log lines read-only, with a default OK button that accepts
 * it. ShowLog fills in the text and then blocks in exec until the dialog closes.
 */
#include "download/ui/frm_info.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmInfo::TFrmInfo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmInfo"));
    setWindowTitle(QStringLiteral("Task Info"));
    resize(480, 320);
    auto* layout = new QVBoxLayout(this);
    logView = new QPlainTextEdit(this);
    logView->setObjectName(QStringLiteral("mmo1"));
    logView->setReadOnly(true);
    layout->addWidget(logView, 1);
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setObjectName(QStringLiteral("btnok"));
    btnok->setDefault(true);
    layout->addWidget(btnok, 0, Qt::AlignRight);
    connect(btnok, &QPushButton::clicked, this, &QDialog::accept);
}

void TFrmInfo::SetLog(const QStringList& lines) {
    // The lines are joined with newlines, so each entry shows on its own line.
    logView->setPlainText(lines.join(QLatin1Char('\n')));
}

void TFrmInfo::ShowLog(const QStringList& lines) {
    SetLog(lines);
    // Returns only after the user closes the dialog.
    exec();
}
