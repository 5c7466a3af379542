#include "Shell/ApplicationIdentity.hpp"
#include "Shell/AppLaunchMode.hpp"
#include "Shell/ApplicationShell.hpp"
#include "Shell/DeployLock.hpp"
#include "Shell/QuitCoordinator.hpp"

#include <QApplication>
#include <QMainWindow>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // Before anything else exists: a deployment in progress ends the process here.
    kw::app::DeployLock::exitIfHeld();

    kw::app::AppLaunchMode::initialize(argc, argv);

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(kw::app::ApplicationIdentity::displayName());
    QApplication::setDesktopFileName(kw::app::ApplicationIdentity::desktopFileName());

    std::vector<std::string> arguments(argv, argv + argc);
    kw::app::ApplicationShell shell(arguments, kw::app::AppState::Services::real());
    shell.quitCoordinator().installSignalHandlers();

    QMainWindow window;
    window.resize(1180, 800);
    shell.openWindow(&window);
    return QApplication::exec();
}
