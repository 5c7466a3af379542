/*
 * Gives Qt its own accessibility objects for three onboarding widgets, picked by their runtime
 * type. install() registers a factory with QAccessible, and Qt then asks that factory when it
 * needs an interface for an object. The splash comes back as one childless static text, the logo
 * mark and the story player as invisible animations. Anything else gets null, which leaves the
 * object to Qt's other factories.
 */
#include "Onboarding/OnboardingAccessibility.hpp"

#include "Onboarding/LoadingStoryPlayer.hpp"
#include "Onboarding/StartupSplashView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

namespace kw::app::OnboardingAccessibility {

namespace {

// One element with the splash's label: nothing inside it is announced on its own.
class SplashAccessible final : public QAccessibleWidget {
public:
    explicit SplashAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    // The child queries have to agree with each other: a count of 0 goes with a null child, an
    // index of -1 and no hit under a point.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? StartupSplashView::accessibleLabel() : QString();
    }
};

// Decoration: present in the tree, reported invisible, with nothing inside.
class DecorationAccessible final : public QAccessibleWidget {
public:
    explicit DecorationAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Animation) {}
    QAccessible::State state() const override {
        // The widget's real state is kept and only the invisible flag is added to it.
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// The class name is ignored: qobject_cast decides, so subclasses match too.
QAccessibleInterface* onboardingAccessibleFactory(const QString&, QObject* object) {
    if (auto* splash = qobject_cast<StartupSplashView*>(object)) return new SplashAccessible(splash);
    if (auto* mark = qobject_cast<AnimatedLogoMark*>(object)) return new DecorationAccessible(mark);
    if (auto* player = qobject_cast<LoadingStoryPlayer*>(object)) return new DecorationAccessible(player);
    return nullptr;
}

}  // namespace

void install() {
    // The static's initialiser runs on the first call alone, so later calls register nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(&onboardingAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace kw::app::OnboardingAccessibility
