#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtTest>

#include <algorithm>
#include <functional>

// Complexity checks that a loaded machine cannot fool: the same operation at n and at 4n, each the best
// of a few runs. A linear operation costs about 4 times as much at 4n, a quadratic one 16 times; the check
// fails above `limit` times. Answers the ratio (for the failure message and the benchmark notes).
namespace ScaleCheck {

// How much slower a sanitizer's instrumented build runs: bounds in milliseconds are multiplied by it. Ratios
// between two sizes need no such allowance.
#ifdef ZB_SANITIZED
constexpr int kSlowdown = 5;
#else
constexpr int kSlowdown = 1;
#endif

inline qint64 bestNanoseconds(const std::function<void(int)>& op, int n, int runs) {
    qint64 best = -1;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        op(n);
        const qint64 ns = t.nsecsElapsed();
        if (best < 0 || ns < best) best = ns;
    }
    return std::max<qint64>(best, 1);
}

// op(n) does the whole operation on n items, setting up what it needs first (untimed parts belong in
// setup, which runs before every timed call).
// A busy machine can slow one measurement down many times; a change of complexity shows in every one. So
// the pair is measured again when it looks too slow, and the best pair counts.
inline double Ratio(const std::function<void(int)>& op, int n, int runs = 3, double limit = 6.0) {
    op(n / 4 > 0 ? n / 4 : 1);  // warm-up: caches, lazy loading, first allocations
    double best = -1;
    for (int attempt = 0; attempt < 3 && (best < 0 || best > limit); ++attempt) {
        const qint64 small = bestNanoseconds(op, n, runs);
        const qint64 large = bestNanoseconds(op, 4 * n, runs);
        const double ratio = double(large) / double(small);
        if (best < 0 || ratio < best) best = ratio;
    }
    return best;
}

}  // namespace ScaleCheck

// Fails the test when op grows more than `limit` times from n to 4n.
#define ZB_VERIFY_LINEAR(op, n, limit)                                                              \
    do {                                                                                            \
        const double zbRatio = ScaleCheck::Ratio(op, n, 3, limit);                                  \
        QVERIFY2(zbRatio <= (limit), qPrintable(QStringLiteral("%1 items to %2: %3 times the time") \
                                                    .arg(n)                                         \
                                                    .arg(4 * (n))                                   \
                                                    .arg(zbRatio, 0, 'f', 1)));                     \
    } while (false)
