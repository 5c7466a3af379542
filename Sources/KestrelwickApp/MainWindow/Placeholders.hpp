#pragma once

// Stand-ins for screens that later subsystems build (the splash, the
// launcher rail, the settings screen, the unified library, the per-game and custom-command
// sheets). Each keeps the constructor's place and the
// callbacks the main window wires, so that the real screen replaces it without other changes.

#include <QDialog>
#include <QWidget>

#include <functional>

namespace kw::app {


// A sheet with a title, a line of text and a Close button (Escape closes it).
class PlaceholderSheet : public QDialog {
    Q_OBJECT
public:
    PlaceholderSheet(const QString& title, const QString& text, QWidget* parent = nullptr);
};

// A whole screen's stand-in: its title, a line of text, and a way back when given one.
class ScreenPlaceholder : public QWidget {
    Q_OBJECT
public:
    ScreenPlaceholder(const QString& title, const QString& text, const QString& backTitle = {},
                      std::function<void()> onBack = {}, QWidget* parent = nullptr);
};

// The start-up splash: the logo on the canvas, over everything, taking every click.
class StartupSplash : public QWidget {
    Q_OBJECT
public:
    explicit StartupSplash(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The launcher rail's stand-in: the Steam library and the three commands the window wires.
class LauncherRailPlaceholder : public QWidget {
    Q_OBJECT
public:
    LauncherRailPlaceholder(std::function<void()> onSettings, std::function<void()> onGraphics,
                            std::function<void()> onCommand, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kw::app
