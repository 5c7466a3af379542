#pragma once

// The release notes: the logo, the title and the version, three features, and a footer with
// "Continue"; the close button in the top corner. Both buttons (and Escape, which presses the
// close button) call `onDismiss`. The sheet that carries them is WhatsNewPanel. GUI thread.

#include "Updates/WhatsNewPresentationPolicy.hpp"

#include <QDialog>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace kw::app {

class DialogCloseButton;
class PrimaryButton;

class WhatsNewView : public QWidget {
    Q_OBJECT
public:
    struct Feature {
        const char* symbol;
        const char* title;
        const char* description;
    };
    // The three features, in the order shown.
    static const std::vector<Feature>& features();

    static constexpr int width = 540;
    static constexpr int height = 558;

    // `appearanceRaw`: the stored appearance preference; "light" and "dark" force theirs, any
    // other value follows the application's.
    WhatsNewView(WhatsNewRelease release, std::function<void()> onDismiss, const QString& appearanceRaw = "system",
                 QWidget* parent = nullptr);

    PrimaryButton* continueButton() const { return continue_; }
    DialogCloseButton* closeButton() const { return close_; }
    // "light", "dark", or none when it follows the application.
    std::optional<QString> forcedAppearance() const { return forced_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PrimaryButton* continue_;
    DialogCloseButton* close_;
    std::optional<QString> forced_;
};

// The sheet: window-modal on its parent, fixed 540 × 558, named "What’s New in Halvorn". Return
// presses "Continue" wherever the focus is, unless a focused button takes it itself.
class WhatsNewPanel : public QDialog {
    Q_OBJECT
public:
    WhatsNewPanel(WhatsNewRelease release, std::function<void()> onDismiss, const QString& appearanceRaw,
                  QWidget* parent);
    WhatsNewView* view() const { return view_; }
    static QString title();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    WhatsNewView* view_;
};

}  // namespace kw::app
