#pragma once

class QWidget;

// Gives a window the language file's font and retitles its menu items: every named action that is not
// a separator takes the caption of section "Translation", key "<window name>.<item name>.caption",
// keeping its own caption when the key is missing or empty.
void RetitleMenus(QWidget* window);

// The language file's font (name and size) on a window.
void ApplyLanguageFont(QWidget* window);
