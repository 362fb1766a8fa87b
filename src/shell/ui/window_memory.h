#pragma once

#include <QString>

class QMainWindow;

// The main window as the user left it, kept in config.ini section [Window] (other readers ignore it):
// the size and position of the normal window, whether it was maximised, the sizes of every splitter
// and the column widths of every list (tree views) in it, by the list's object name.
namespace WindowMemory {

// Puts the stored state onto window (before it is first shown); nothing changes for missing or
// unusable values. A window that would be off every screen keeps its default place.
void Restore(QMainWindow* window, const QString& configPath);

// Writes the window's state into configPath, keeping every other line. False when it cannot be written.
bool Save(const QMainWindow* window, const QString& configPath);

}  // namespace WindowMemory
