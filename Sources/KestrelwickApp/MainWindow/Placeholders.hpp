#pragma once

// Stand-ins for screens that later subsystems build (the first-run flow, the splash, the
// settings screen, the unified library, the per-game and custom-command
// sheets, the release-notes window registration). Each keeps the constructor's place and the
// callbacks the main window wires, so that the real screen replaces it without other changes.

#include <QDialog>
#include <QWidget>

#include <functional>

namespace kw::app {

class SetupModel;
class WhatsNewController;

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

// The first-run flow's stand-in: the one-time setup, its progress and its error.
class OnboardingPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPlaceholder(SetupModel& setup, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    SetupModel& setup_;
    QWidget* progress_;
    QWidget* error_;
    QWidget* button_;
};

// The start-up splash: the logo on the canvas, over everything, taking every click.
class StartupSplash : public QWidget {
    Q_OBJECT
public:
    explicit StartupSplash(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Registers its window with the release-notes controller; takes no space.
class WhatsNewWindowRegistration : public QWidget {
    Q_OBJECT
public:
    WhatsNewWindowRegistration(WhatsNewController& controller, QWidget* parent = nullptr);
};

}  // namespace kw::app
