#pragma once

#include <QString>

class QWidget;

// The folder chooser: a modal folder dialog owned by owner, with title, an edit box for typing a path and
// only folders selectable. rootName "desktop" (any case) or empty starts at the user's desktop folder
// (home when there is none); an existing folder given as startFolder is opened instead. True with the
// chosen folder's full path; false with an empty folder when the user cancels.
bool BrowseForFolder(QWidget* owner, const QString& title, const QString& rootName, QString& folder,
                     const QString& startFolder = {});
