#pragma once

#include <QString>
#include <optional>

// How a list column compares its values when the user sorts by it.
enum class TCompareType { Text, Number, DateTime };

// Locale-aware, case-insensitive text order.
int CompareText(const QString& a, const QString& b);

// The number a cell shows, read the way the lists sort it: every character other than a digit or a
// parenthesis is dropped, then the leading digits count ("1,234 KB" -> 1234, "12.5%" -> 125,
// "(3)" -> 0).
double SortNumber(const QString& value);
int CompareNumber(const QString& a, const QString& b);

// A time or date cell as a count that orders like it: "4:35" and "00:12:05" (colon fields of digits,
// the last field the smallest unit), or a date/time in the user's locale formats. Empty when the value
// is neither; such values sort before every valid one.
std::optional<double> SortDateTime(const QString& value);
int CompareDateTime(const QString& a, const QString& b);

int CompareValues(TCompareType type, const QString& a, const QString& b);
