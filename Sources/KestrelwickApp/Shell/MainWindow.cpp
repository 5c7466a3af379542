/*
 * Builds the window's menus and dialogs, and keeps its geometry between runs. The constructor
 * restores the saved geometry and closeEvent() writes it back under the same preference key. Menu
 * actions either open something here or call into the Commands passed at construction, which hold
 * references to the update and release-notes controllers, so those must outlive the window. Links
 * go through openLink(), which shows a message box with the address when the opener reports
 * failure.
 */
#include "Shell/MainWindow.hpp"

#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "Foundation/Brand.hpp"
#include "Platform/UserDefaults.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QMessageBox>

namespace kw::app {

namespace {

constexpr DataPreferenceKey windowGeometryKey{"window.geometry"};

}  // namespace

MainWindow::MainWindow(Commands commands, QWidget* parent) : QMainWindow(parent), commands_(std::move(commands)) {
    setWindowTitle(QString::fromUtf8(Brand::appName));
    setMinimumSize(minimumContentSize);
    // Set before the restore, so this size stands when there are no preferences, nothing is saved
    // under the key or reading throws.
    resize(defaultSize);
    if (commands_.preferences) {
        try {
            if (const auto saved = commands_.preferences->data(windowGeometryKey)) {
                restoreGeometry(QByteArray::fromStdString(*saved));
            }
        } catch (const UserDefaultsError&) {
            // Unreadable preferences: the window opens at its default size.
        }
    }
    if (!commands_.menusLater) installMenus();
}

void MainWindow::installMenus() {
    // quit_ is null until the menus are built, so it doubles as the "already built" mark and a
    // second call adds nothing.
    if (quit_) return;
    QMenu* application = menuBar()->addMenu(QString::fromUtf8(Brand::appName));
    QAction* about = application->addAction(QStringLiteral("About ") + QString::fromUtf8(Brand::appName));
    connect(about, &QAction::triggered, this, [this] { showAbout(); });
    checkForUpdates_ = application->addAction(QString::fromUtf8("Check for Updates\u2026"));
    connect(checkForUpdates_, &QAction::triggered, this, [this] { commands_.updates.checkForAppUpdates(); });
    auto refreshUpdates = [this] { checkForUpdates_->setEnabled(commands_.updates.canCheckForAppUpdates()); };
    connect(&commands_.updates, &AppUpdateCommands::changed, this, refreshUpdates);
    // The signal reports only later changes, so the first enabled state is set by hand.
    refreshUpdates();
    application->addSeparator();
    quit_ = application->addAction(QStringLiteral("Quit ") + QString::fromUtf8(Brand::appName));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Application scope lets the shortcut work while another of the application's windows is
    // active, not just this one.
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit_, &QAction::triggered, this, [this] {
        if (commands_.quit) commands_.quit();
    });

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    whatsNew_ = help->addAction(QString::fromUtf8("What\u2019s New in Halvorn\u2026"));
    whatsNew_->setEnabled(!commands_.motionLab);
    connect(whatsNew_, &QAction::triggered, this, [this] {
        // The window may be hidden while the process lives on, so it is brought back before the
        // presentation is requested.
        if (!commands_.whatsNew.hasVisibleMainWindow()) {
            show();
            raise();
        }
        commands_.whatsNew.requestPresentation();
    });
    help->addSeparator();
    help_ = help->addAction(QStringLiteral("Halvorn Help"));
    connect(help_, &QAction::triggered, this, [this] {
        openLink(HalvornLinks::support());
    });
    discord_ = help->addAction(QStringLiteral("Join Halvorn on Discord"));
    connect(discord_, &QAction::triggered, this, [this] {
        openLink(HalvornLinks::discord());
    });
}

void MainWindow::showAbout() {
    // open() returns at once, so the dialog lives on the heap and deletes itself on close;
    // accept() from the header counts as a close here. The window is the parent and would delete
    // it otherwise.
    auto* about = new QDialog(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowModality(Qt::WindowModal);
    about->setWindowTitle(QStringLiteral("About ") + QString::fromUtf8(Brand::appName));
    auto* column = new QVBoxLayout(about);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new DialogHeader(QString::fromUtf8(Brand::appName), QStringLiteral("Windows games through their launchers."),
                                       [about] { about->accept(); }, about));
    column->addWidget(new BrandLockup(64, 20, BrandLockup::applicationVersion(), about));
    about->open();
}

QString MainWindow::linkFailureText(const QUrl& url) {
    return QStringLiteral("No web browser could be found to open this link. To visit it, open %1 in a browser.")
        .arg(url.toString());
}

void MainWindow::openLink(const QUrl& url) {
    // Without an opener the call does nothing and shows no box; only an opener that returns false
    // leads to the message.
    if (!commands_.openURL || commands_.openURL(url)) return;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("The link could not be opened"),
                                QString(), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The address is for copying, and shows as it is.
    box->setTextFormat(Qt::PlainText);
    box->setText(linkFailureText(url));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setObjectName(QStringLiteral("linkFailure"));
    box->open();
}

void MainWindow::saveGeometryNow() {
    if (!commands_.preferences) return;
    try {
        const QByteArray geometry = saveGeometry();
        // The view points into the local byte array, and its length is passed explicitly because
        // the geometry is binary and may contain zero bytes.
        commands_.preferences->setData(windowGeometryKey, std::string_view(geometry.constData(), static_cast<size_t>(geometry.size())));
    } catch (const UserDefaultsError&) {
        // Not kept this time; the window still closes.
    }
}

// The window closes at once; the application's quit follows from the last window's close when
// nothing runs (ApplicationShell::lastWindowClosed), so a close is never refused.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Taken before the base class handles the close, while the window still has its final size and
    // place.
    saveGeometryNow();
    QMainWindow::closeEvent(event);
}

}  // namespace kw::app
