#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;

// The question asked at the first close: go to the tray or end the program. It has no close button of
// its own; OK is the only way out.
class TFrmAsk : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAsk(QWidget* parent = nullptr);

    // 0 "Minimize to system tray" (preselected), 1 "Exit program".
    int Choice() const;

    QGroupBox* rgclose;
    QButtonGroup* rgcloseItems;
    QPushButton* btnok;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};
