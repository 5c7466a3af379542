#pragma once

// What the launcher sheets share: the launcher's logo (a stand-in until the launchers' brand
// marks are drawn: the kind's initial on a tinted tile) and the sheet header of logo and dialog
// title.

#include "Launchers/LauncherEntry.hpp"

#include <QString>
#include <QWidget>

namespace kw::app {

// The logo of a launcher kind at `size` (edge length).
class SheetLauncherLogo : public QWidget {
    Q_OBJECT
public:
    SheetLauncherLogo(LauncherKind kind, int size, QWidget* parent = nullptr);
    LauncherKind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LauncherKind kind_;
};

// The launcher's display name for its kind ("Steam", "Epic Games", …).
QString launcherKindTitle(LauncherKind kind);

// The header row of a launcher sheet: the logo (left out without a kind), then a DialogHeader with
// `title` and `subtitle` (none when empty) and no close button; padded 24.
QWidget* sheetHeader(std::optional<LauncherKind> kind, int logoSize, const QString& title, const QString& subtitle,
                     QWidget* parent);

}  // namespace kw::app
