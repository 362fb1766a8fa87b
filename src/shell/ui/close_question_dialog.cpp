#include "shell/ui/close_question_dialog.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TFrmAsk::TFrmAsk(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("FrmAsk"));
    setWindowTitle(QStringLiteral("How to do?"));
    auto* lay = new QVBoxLayout(this);
    rgclose = new QGroupBox(this);
    rgclose->setObjectName(QStringLiteral("rgclose"));
    auto* box = new QVBoxLayout(rgclose);
    rgcloseItems = new QButtonGroup(this);
    const QString items[] = {QStringLiteral("Minimize to system tray"), QStringLiteral("Exit program")};
    for (int i = 0; i < 2; ++i) {
        auto* r = new QRadioButton(items[i], rgclose);
        rgcloseItems->addButton(r, i);
        box->addWidget(r);
    }
    rgcloseItems->button(0)->setChecked(true);
    lay->addWidget(rgclose);
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setObjectName(QStringLiteral("btnok"));
    btnok->setDefault(true);
    connect(btnok, &QPushButton::clicked, this, &QDialog::accept);
    lay->addWidget(btnok, 0, Qt::AlignHCenter);
    // The choices alone make a narrow window, and the title bar cuts its title short: leave room for the
    // title and the title bar's buttons.
    QFont titleFont = font();
    titleFont.setBold(true);
    setMinimumWidth(qMax(sizeHint().width(), QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 140));
}

int TFrmAsk::Choice() const {
    return rgcloseItems->checkedId();
}

void TFrmAsk::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) return;  // only OK ends the question
    QDialog::keyPressEvent(e);
}

void TFrmAsk::closeEvent(QCloseEvent* e) {
    // The window manager's close (or the session ending) counts as OK with the current choice.
    e->accept();
    QDialog::done(Accepted);
}
