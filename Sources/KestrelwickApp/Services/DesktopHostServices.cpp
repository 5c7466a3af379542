#include "Services/HostServices.hpp"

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

void DesktopHostServices::openURL(const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

}  // namespace kw::app
