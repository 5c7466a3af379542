#pragma once

// A zero-size child that registers the window it lies in as a main window with the release-notes
// controller: when it is shown or moves to another parent the window it was registered with is
// dropped and its present window registered; when it goes, its window is dropped. GUI thread.

#include <QPointer>
#include <QWidget>

namespace kw::app {

class WhatsNewController;

class WhatsNewWindowRegistration : public QWidget {
    Q_OBJECT
public:
    WhatsNewWindowRegistration(WhatsNewController& controller, QWidget* parent = nullptr);
    ~WhatsNewWindowRegistration() override;

    QWidget* registeredWindow() const { return registered_; }

protected:
    bool event(QEvent* event) override;

private:
    void follow();

    QPointer<WhatsNewController> controller_;
    QPointer<QWidget> registered_;
};

}  // namespace kw::app
