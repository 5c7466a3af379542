#pragma once

// The user's choice of appearance: follow the desktop's, or force light or dark. Stored under
// "appearance.preference"; applied to the whole application, so a change reaches every window.

#include "Platform/UserDefaults.hpp"

#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

namespace kw::app {

enum class AppearancePreference { system, light, dark };

inline constexpr StringPreferenceKey appearancePreferenceKey{"appearance.preference"};

QString rawValue(AppearancePreference preference);
// Exact, case-sensitive; any other text gives none.
std::optional<AppearancePreference> appearancePreferenceFromRawValue(const QString& text);
// "System", "Light", "Dark".
QString title(AppearancePreference preference);

// Our two palettes.
QPalette lightPalette();
QPalette darkPalette();

// Reads the stored choice, applies it to the application and announces changes. Holds the
// desktop's own palette for "system". GUI thread only.
class AppearanceController : public QObject {
    Q_OBJECT
public:
    // `defaults`: where the choice is stored. The application must exist.
    explicit AppearanceController(UserDefaults defaults, QObject* parent = nullptr);

    // The stored choice: missing, unreadable or unrecognised text reads as system.
    AppearancePreference preference() const;
    // Stores the choice and applies it.
    void setPreference(AppearancePreference preference);
    // Applies the stored choice (at start, or after another writer changed it).
    void apply();
    // The palette a choice gives.
    QPalette paletteFor(AppearancePreference preference) const;

Q_SIGNALS:
    void preferenceChanged(kw::app::AppearancePreference preference);

private:
    UserDefaults defaults_;
    QPalette systemPalette_;
};

}  // namespace kw::app
