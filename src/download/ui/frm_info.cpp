#include "frm_info.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmInfo::TFrmInfo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmInfo"));
    setWindowTitle(QStringLiteral("Task Info"));
    resize(480, 320);
    auto* layout = new QVBoxLayout(this);
    mmo1 = new QPlainTextEdit(this);
    mmo1->setObjectName(QStringLiteral("mmo1"));
    mmo1->setReadOnly(true);
    layout->addWidget(mmo1, 1);
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setObjectName(QStringLiteral("btnok"));
    btnok->setDefault(true);
    layout->addWidget(btnok, 0, Qt::AlignRight);
    connect(btnok, &QPushButton::clicked, this, &QDialog::accept);
}

void TFrmInfo::SetLog(const QStringList& lines) {
    mmo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TFrmInfo::ShowLog(const QStringList& lines) {
    SetLog(lines);
    exec();
}
