#pragma once
// The QApplication that widgets and text documents need, made on first use. It runs offscreen
// unless the environment chooses a platform.
#include <QApplication>

#include <cstdlib>

inline QApplication& BenchApp()
{
    static int argc = 1;
    static char name[] = "morva_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}
