#pragma once

#include <QObject>

namespace kw::app {

// Null stand-in for the release-notes controller until it is built: no main window is known,
// nothing is ever presented. The real controller keeps these members. GUI thread.
class WhatsNewController : public QObject {
    Q_OBJECT

public:
    explicit WhatsNewController(QObject* parent = nullptr) : QObject(parent) {}

    bool hasVisibleMainWindow() const { return false; }
    void requestPresentation() {}
    void presentIfReady(bool /*isReady*/, bool /*automaticIsSafe*/) {}
};

}  // namespace kw::app
