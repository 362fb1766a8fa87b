/*
 * Shows a modal folder dialog and returns the chosen folder's absolute path, starting in the most
 * specific existing folder it was given.
 */
#include "base/ui/browse_for_folder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

bool BrowseForFolder(QWidget* owner, const QString& title, const QString& rootName, QString& folder,
                     const QString& startFolder) {
    // The start folder by precedence: startFolder, then rootName when it names an existing folder
    // other than "desktop", then the desktop, then home when none of these exists.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!rootName.isEmpty() && rootName.compare(QLatin1String("desktop"), Qt::CaseInsensitive) != 0 &&
        QFileInfo(rootName).isDir())
        start = rootName;
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir()) start = startFolder;
    if (!QFileInfo(start).isDir()) start = QDir::homePath();
    const QString chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) {
        folder.clear();
        return false;
    }
    folder = QDir(chosen).absolutePath();
    return true;
}
