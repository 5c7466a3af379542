#pragma once

// What the launcher sheets share: the launcher kind's display name and the sheet header of the
// launcher's logo and the dialog title.

#include "Launchers/LauncherEntry.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace kw::app {

// The launcher's display name for its kind ("Steam", "Epic Games", …).
QString launcherKindTitle(LauncherKind kind);

// The header row of a launcher sheet: the logo (left out without a kind), then a DialogHeader with
// `title` and `subtitle` (none when empty) and no close button; padded 24. Both lines elide with
// "…" where the sheet's width ends (they carry launcher names).
QWidget* sheetHeader(std::optional<LauncherKind> kind, int logoSize, const QString& title, const QString& subtitle,
                     QWidget* parent);

}  // namespace kw::app
