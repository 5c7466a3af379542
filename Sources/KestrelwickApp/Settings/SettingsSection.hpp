#pragma once

// The sections of the settings screen, in sidebar order, with their titles and symbols. The
// main window holds the one to open.

#include <QString>

#include <array>

namespace kw::app {

enum class SettingsSection { general, updates, appleGraphics, maintenance, feedback, about };

inline constexpr std::array<SettingsSection, 6> allSettingsSections{
    SettingsSection::general,     SettingsSection::updates,  SettingsSection::appleGraphics,
    SettingsSection::maintenance, SettingsSection::feedback, SettingsSection::about};

// The case name: "general", "updates", "appleGraphics", …
QString rawValue(SettingsSection section);
// The sidebar title: "General", "Updates", "Apple graphics", "Maintenance", "Help & feedback", "About".
QString title(SettingsSection section);
// The sidebar symbol's name.
QString symbolName(SettingsSection section);

}  // namespace kw::app
