/*
 * Applies the language file's font to a window, then replaces the captions of its named menu
 * actions with translated text.
 */
#include "shell/ui/retitle_menus.h"

#include <QAction>
#include <QWidget>

#include "shell/language.h"

void ApplyLanguageFont(QWidget* window) {
    QFont f = window->font();
    f.setFamily(LangFontName());
    // A size of 0 or less from the language file falls back to 8 points.
    f.setPointSize(LangFontSize() > 0 ? LangFontSize() : 8);
    window->setFont(f);
}

void RetitleMenus(QWidget* window) {
    ApplyLanguageFont(window);
    const QString prefix = window->objectName() + QLatin1Char('.');
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a->isSeparator() || a->objectName().isEmpty() || a->text() == QLatin1String("-")) continue;
        const QString text = LangText(QStringLiteral("Translation"),
                                      prefix + a->objectName() + QStringLiteral(".caption"), a->text());
        // An empty translation leaves the current caption in place.
        if (!text.isEmpty()) a->setText(text);
    }
}
