#include "shell/ui/window_memory.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include "base/ini_file.h"

namespace {
const QString kWindow = QStringLiteral("Window");

QString joinNumbers(const QList<int>& numbers) {
    QStringList parts;
    for (int n : numbers) parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

// The numbers of a "1,2,3" value; empty when any of them is not a number.
QList<int> splitNumbers(const QString& text) {
    QList<int> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok) return {};
        out << n;
    }
    return out;
}

// Lists and splitters are found by object name; a splitter without one by its place among the others.
QList<QPair<QString, QSplitter*>> namedSplitters(const QMainWindow* window) {
    QList<QPair<QString, QSplitter*>> out;
    int n = 0;
    for (QSplitter* s : window->findChildren<QSplitter*>()) {
        ++n;
        out.append(
            {QStringLiteral("Splitter.") + (s->objectName().isEmpty() ? QString::number(n) : s->objectName()),
             s});
    }
    return out;
}

QList<QPair<QString, QTreeView*>> namedLists(const QMainWindow* window) {
    QList<QPair<QString, QTreeView*>> out;
    for (QTreeView* v : window->findChildren<QTreeView*>())
        if (!v->objectName().isEmpty()) out.append({QStringLiteral("Columns.") + v->objectName(), v});
    return out;
}

bool onSomeScreen(const QRect& r) {
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(r)) return true;
    return false;
}
}  // namespace

namespace WindowMemory {

void Restore(QMainWindow* window, const QString& configPath) {
    const IniFile ini(configPath);
    if (!ini.sectionExists(kWindow)) return;
    const int w = ini.readInteger(kWindow, QStringLiteral("Width"), 0);
    const int h = ini.readInteger(kWindow, QStringLiteral("Height"), 0);
    if (w >= 200 && h >= 150) window->resize(w, h);
    if (ini.valueExists(kWindow, QStringLiteral("Left")) && ini.valueExists(kWindow, QStringLiteral("Top"))) {
        const QPoint at(ini.readInteger(kWindow, QStringLiteral("Left"), 0),
                        ini.readInteger(kWindow, QStringLiteral("Top"), 0));
        // The stored place is that of the window's inside (geometry(), as Save writes it), so it goes back
        // through setGeometry. move() would place the frame there, and the inside would come down by the
        // title bar's height at every start.
        if (onSomeScreen(QRect(at, window->size()))) window->setGeometry(QRect(at, window->size()));
    }
    if (ini.readBool(kWindow, QStringLiteral("Maximized"), false))
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    for (const auto& [key, splitter] : namedSplitters(window)) {
        const QList<int> sizes = splitNumbers(ini.readString(kWindow, key));
        if (sizes.size() == splitter->count()) splitter->setSizes(sizes);
    }
    for (const auto& [key, list] : namedLists(window)) {
        const QList<int> widths = splitNumbers(ini.readString(kWindow, key));
        QHeaderView* header = list->header();
        // A column count that changed since (another build) leaves the defaults.
        if (widths.size() != header->count()) continue;
        for (int i = 0; i < widths.size(); ++i)
            if (widths[i] > 0) header->resizeSection(i, widths[i]);
    }
}

bool Save(const QMainWindow* window, const QString& configPath) {
    IniFile ini(configPath);
    const bool maximized = window->isMaximized();
    // The normal place, not the maximised one, so that un-maximising after a start goes back to it.
    const QRect normal = maximized ? window->normalGeometry() : window->geometry();
    if (normal.isValid()) {
        ini.writeInteger(kWindow, QStringLiteral("Left"), normal.x());
        ini.writeInteger(kWindow, QStringLiteral("Top"), normal.y());
        ini.writeInteger(kWindow, QStringLiteral("Width"), normal.width());
        ini.writeInteger(kWindow, QStringLiteral("Height"), normal.height());
    }
    ini.writeBool(kWindow, QStringLiteral("Maximized"), maximized);
    for (const auto& [key, splitter] : namedSplitters(window)) {
        const QList<int> sizes = splitter->sizes();
        // A splitter on a page never shown has no sizes of its own yet.
        if (std::any_of(sizes.begin(), sizes.end(), [](int s) { return s > 0; }))
            ini.writeString(kWindow, key, joinNumbers(sizes));
    }
    for (const auto& [key, list] : namedLists(window)) {
        QList<int> widths;
        const QHeaderView* header = list->header();
        for (int i = 0; i < header->count(); ++i) widths << header->sectionSize(i);
        ini.writeString(kWindow, key, joinNumbers(widths));
    }
    return ini.save();
}

}  // namespace WindowMemory
