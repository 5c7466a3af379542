// The baseline of the first-window benchmark: the smallest Qt 6 Widgets program a developer would
// write, a main window of the size it is given, linked with nothing but Qt Widgets.
#include <QApplication>
#include <QMainWindow>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    if (argc == 3) window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
    window.show();
    return QApplication::exec();
}
