/*
 * Maps each settings section to its key, its sidebar title and its symbol name, all fixed strings.
 * Each switch names every section and has no default, so a compiler that warns about unhandled
 * enumerators points to all three when a section is added. A value outside the enumeration falls
 * through to the strings of the general section, so no result is ever empty.
 */
#include "Settings/SettingsSection.hpp"

namespace kw::app {

QString rawValue(SettingsSection section) {
    switch (section) {
        case SettingsSection::general: return QStringLiteral("general");
        case SettingsSection::updates: return QStringLiteral("updates");
        case SettingsSection::appleGraphics: return QStringLiteral("appleGraphics");
        case SettingsSection::maintenance: return QStringLiteral("maintenance");
        case SettingsSection::feedback: return QStringLiteral("feedback");
        case SettingsSection::about: return QStringLiteral("about");
    }
    // Reached only by a number cast to the enumeration; without it the function would run off its
    // end.
    return QStringLiteral("general");
}

QString title(SettingsSection section) {
    switch (section) {
        case SettingsSection::general: return QStringLiteral("General");
        case SettingsSection::updates: return QStringLiteral("Updates");
        case SettingsSection::appleGraphics: return QStringLiteral("Apple graphics");
        case SettingsSection::maintenance: return QStringLiteral("Maintenance");
        case SettingsSection::feedback: return QStringLiteral("Help & feedback");
        case SettingsSection::about: return QStringLiteral("About");
    }
    return QStringLiteral("General");
}

QString symbolName(SettingsSection section) {
    switch (section) {
        case SettingsSection::general: return QStringLiteral("paintbrush");
        case SettingsSection::updates: return QStringLiteral("arrow.triangle.2.circlepath");
        case SettingsSection::appleGraphics: return QStringLiteral("apple.logo");
        case SettingsSection::maintenance: return QStringLiteral("wrench.and.screwdriver");
        case SettingsSection::feedback: return QStringLiteral("bubble.left.and.text.bubble.right");
        case SettingsSection::about: return QStringLiteral("info.circle");
    }
    // Must stay equal to the general case above.
    return QStringLiteral("paintbrush");
}

}  // namespace kw::app
