#pragma once

class QWidget;

// For the start-up benchmark: when ZENBROOK_STARTUP_REPORT is set, prints "visible" on stderr the first
// time window is exposed on the screen, so a timer outside the process can stop there.
void ReportWhenVisible(QWidget* window);
