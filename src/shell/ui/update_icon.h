#pragma once

#include <QLabel>

class QTimer;

// The top panel's "Find new version." icon: hidden until a newer build is known, then animated.
class TUpdateIcon : public QLabel {
    Q_OBJECT
public:
    explicit TUpdateIcon(QWidget* parent = nullptr);

    // Animation speed on the scale where 100 is normal.
    void SetSpeed(int speed);
    void Start();
    bool IsAnimating() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer* m_timer;
    int m_phase = 0;
};
