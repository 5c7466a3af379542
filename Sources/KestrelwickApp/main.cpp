#include "Shell/ApplicationIdentity.hpp"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(kw::app::ApplicationIdentity::displayName());
    QApplication::setDesktopFileName(kw::app::ApplicationIdentity::desktopFileName());
    QMainWindow window;
    window.resize(1180, 800);
    window.show();
    return QApplication::exec();
}
