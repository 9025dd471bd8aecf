// A second instance of the program on a folder, for the main window's tests: a main window on the
// profile beside the program path it is given, driven through its standard input one command a
// line ("trigger <action>" triggers the action; "close" closes the window and ends the program).
// It answers every command, and its start, with a line on its standard output: "ready", "done",
// or "failed".
#include "MainForm.h"

#include <QAction>
#include <QApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program path>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TMainForm::Params params;
    params.programPath = argv[1];
    TMainForm form(params);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "close") {
            const bool closed = form.close();
            std::cout << (closed ? "done" : "failed") << std::endl;
            return closed ? 0 : 1;
        }
        const std::string trigger = "trigger ";
        QAction* action = line.rfind(trigger, 0) == 0 ? form.Action(QString::fromStdString(line.substr(trigger.size())))
                                                      : nullptr;
        if (action) action->trigger();
        std::cout << (action ? "done" : "failed") << std::endl;
    }
    return 1;
}
