#pragma once

// What the application's benchmarks share: the one offscreen QApplication of a benchmark program,
// spinning its event loop until something is done, and the longest stall of the GUI thread while
// something runs, measured as the longest gap between ticks of a 1 ms timer.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

inline QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "kwbench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Spins the event loop until `done`, giving up after `seconds`.
inline bool spinUntil(double seconds, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest gap between ticks of a 1 ms timer while `busy` is true (for at most 30 s).
inline double longestStall(const std::function<bool()>& busy) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    spinUntil(30, [&] { return !busy(); });
    return static_cast<double>(std::max(longest, clock.elapsed() - last));
}

// The same measure over an idle event loop for `milliseconds`: the baseline of a stall.
inline double idleEventLoopStall(qint64 milliseconds) {
    QElapsedTimer span;
    span.start();
    return longestStall([&] { return span.elapsed() < milliseconds; });
}
