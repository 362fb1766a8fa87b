/*
 * Compares list cells for column sorting in one of three ways: as locale-collated text, as a
 * number taken from the digits, or as a time, duration or date turned into seconds. CompareValues
 * picks the way from the column type, and every comparer reduces its result to -1, 0 or 1 through
 * sign.
 */
#include "shell/list_compare.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace {
template <typename T>
int sign(T d) {
    return (d > 0) - (d < 0);
}
}  // namespace

int CompareText(const QString& a, const QString& b) {
    // Each thread builds its own collator once, from the system locale at its first call on that
    // thread; a later locale change is not picked up.
    thread_local QCollator collator = [] {
        QCollator c(QLocale::system());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return sign(collator.compare(a, b));
}

double SortNumber(const QString& value) {
    QString kept;
    for (QChar c : value)
        if (c.isDigit() && c.unicode() < 128)
            kept += c;
        else if (c == QLatin1Char('(') || c == QLatin1Char(')'))
            kept += c;
    // n counts the digits before the first parenthesis: "12 (3)" keeps "12(3)", n is 2, and the
    // result is 12.
    int n = 0;
    while (n < kept.size() && kept[n] != QLatin1Char('(') && kept[n] != QLatin1Char(')')) ++n;
    return n == 0 ? 0.0 : kept.left(n).toDouble();
}

int CompareNumber(const QString& a, const QString& b) {
    return sign(SortNumber(a) - SortNumber(b));
}

std::optional<double> SortDateTime(const QString& value) {
    const QString v = value.trimmed();
    if (v.isEmpty()) return std::nullopt;
    // Times and durations: digits separated by colons.
    const QStringList fields = v.split(QLatin1Char(':'));
    // Two or three fields are read as base 60: "4:35" gives 4*60+35 = 275 and "00:12:05" gives
    // 725. An empty or non-digit field, as in "4:", falls through to the date formats.
    if (fields.size() >= 2 && fields.size() <= 3) {
        double total = 0;
        bool ok = true;
        for (const QString& f : fields) {
            bool fieldOk = false;
            const uint n = f.toUInt(&fieldOk);
            ok = ok && fieldOk && !f.isEmpty();
            total = total * 60 + n;
        }
        if (ok) return total;
    }
    const QLocale locale = QLocale::system();
    for (auto fmt : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime dt = locale.toDateTime(v, fmt);
        if (dt.isValid()) return double(dt.toMSecsSinceEpoch()) / 1000.0;
        const QDate d = locale.toDate(v, fmt);
        if (d.isValid()) return double(d.startOfDay().toMSecsSinceEpoch()) / 1000.0;
    }
    const QDateTime iso = QDateTime::fromString(v, Qt::ISODate);
    if (iso.isValid()) return double(iso.toMSecsSinceEpoch()) / 1000.0;
    return std::nullopt;
}

int CompareDateTime(const QString& a, const QString& b) {
    const auto x = SortDateTime(a), y = SortDateTime(b);
    // When exactly one value is missing, it sorts first (a missing x gives 0-1 = -1); two missing
    // values compare equal.
    if (!x || !y) return int(bool(x)) - int(bool(y));
    return sign(*x - *y);
}

int CompareValues(TCompareType type, const QString& a, const QString& b) {
    switch (type) {
        case TCompareType::Number:
            return CompareNumber(a, b);
        case TCompareType::DateTime:
            return CompareDateTime(a, b);
        default:
            return CompareText(a, b);
    }
}
