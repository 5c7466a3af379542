/*
 * Turns the stored appearance choice into a palette for the whole application. The choice is kept
 * as text, and preference() reads it back on every call, so the controller holds no copy that
 * could go stale. A change is written, then applied, then announced, and listeners therefore find
 * the new palette already in place. The desktop's palette is captured once, at construction, and
 * given back for the system choice.
 */
#include "DesignSystem/Appearance.hpp"

#include <QApplication>
#include <QStyle>

namespace kw::app {

QString rawValue(AppearancePreference preference) {
    switch (preference) {
        case AppearancePreference::system: return QStringLiteral("system");
        case AppearancePreference::light: return QStringLiteral("light");
        case AppearancePreference::dark: return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

// Compares against rawValue() instead of keeping a second table, so writing and reading cannot
// drift apart. A new enumerator must join this list too, or its own stored text would read as
// none.
std::optional<AppearancePreference> appearancePreferenceFromRawValue(const QString& text) {
    for (const auto preference : {AppearancePreference::system, AppearancePreference::light, AppearancePreference::dark}) {
        if (rawValue(preference) == text) return preference;
    }
    return std::nullopt;
}

QString title(AppearancePreference preference) {
    switch (preference) {
        case AppearancePreference::system: return QStringLiteral("System");
        case AppearancePreference::light: return QStringLiteral("Light");
        case AppearancePreference::dark: return QStringLiteral("Dark");
    }
    return QStringLiteral("System");
}

namespace {

// Active and Inactive get the same colours, so a window keeps its look when it loses focus.
// Disabled keeps the surfaces but fades the text. Roles not set here stay as a default QPalette
// has them.
QPalette palette(QColor window, QColor base, QColor text, QColor button, QColor highlight) {
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, highlight);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        QColor placeholder = text;
        // Derived from the text colour, so the hint stays fainter than typed text on light and
        // dark bases alike.
        placeholder.setAlphaF(0.45f);
        p.setColor(group, QPalette::PlaceholderText, placeholder);
    }
    QColor disabled = text;
    disabled.setAlphaF(0.35f);
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, button);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

}  // namespace

QPalette lightPalette() {
    return palette(QColor::fromRgbF(0.961f, 0.961f, 0.969f), Qt::white, QColor::fromRgbF(0.11f, 0.11f, 0.118f),
                   Qt::white, QColor::fromRgbF(0.0f, 0.478f, 1.0f));
}

QPalette darkPalette() {
    return palette(QColor::fromRgbF(0.09f, 0.09f, 0.098f), QColor::fromRgbF(0.137f, 0.137f, 0.153f),
                   QColor::fromRgbF(0.96f, 0.96f, 0.97f), QColor::fromRgbF(0.173f, 0.173f, 0.188f),
                   QColor::fromRgbF(0.039f, 0.518f, 1.0f));
}

// Must run before light or dark is first applied: QApplication::palette() would then return that
// forced palette, and it would be kept as the desktop's.
AppearanceController::AppearanceController(UserDefaults defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), systemPalette_(QApplication::palette()) {}

AppearancePreference AppearanceController::preference() const {
    try {
        if (const auto stored = defaults_.string(appearancePreferenceKey)) {
            return appearancePreferenceFromRawValue(QString::fromStdString(*stored)).value_or(AppearancePreference::system);
        }
    } catch (const UserDefaultsError&) {
        // An unreadable preferences file changes nothing here: the desktop's appearance holds.
    }
    return AppearancePreference::system;
}

// The write comes first because apply() reads the choice back from the defaults. If storing
// throws, the palette stays as it was and no signal goes out. Setting the current choice again
// still emits.
void AppearanceController::setPreference(AppearancePreference preference) {
    defaults_.setString(appearancePreferenceKey, rawValue(preference).toStdString());
    apply();
    Q_EMIT preferenceChanged(preference);
}

QPalette AppearanceController::paletteFor(AppearancePreference preference) const {
    switch (preference) {
        case AppearancePreference::light: return lightPalette();
        case AppearancePreference::dark: return darkPalette();
        case AppearancePreference::system: return systemPalette_;
    }
    return systemPalette_;
}

void AppearanceController::apply() { QApplication::setPalette(paletteFor(preference())); }

}  // namespace kw::app
