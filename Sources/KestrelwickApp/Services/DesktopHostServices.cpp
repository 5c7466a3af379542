#include "Services/HostServices.hpp"

#include "Platform/DesktopMotion.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

namespace kw::app {

void DesktopHostServices::activateApplication() {
    if (QWidget* window = QApplication::activeWindow()) window->activateWindow();
}

void DesktopHostServices::openFolder(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

bool DesktopHostServices::openURL(const std::string& address) {
    // Qt starts the desktop's opener detached (it never waits for it) and answers false when it
    // finds none.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

bool DesktopHostServices::desktopReducesMotion() { return platform::desktopReducesMotion(); }

}  // namespace kw::app
