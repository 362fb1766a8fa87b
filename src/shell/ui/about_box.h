#pragma once

#include <QDialog>

#include "shell/config_info.h"

class QLabel;

// The About box: logo, product name, version line, links to the maker's site and support address.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(const TSiteInfo& site, QWidget* parent = nullptr);

    // "Version:" major "." minor release "  Build:" build, e.g. "Version:2.01  Build:125".
    static QString VersionLine(int major, int minor, int release, int build);

    QLabel* lblversion;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void centreVersionLine();
    QWidget* m_versionPanel;
};
