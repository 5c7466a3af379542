#pragma once

// The unified library's panes over the library model's fixture: the real models on the manual
// executors, picture stores that never reach the network, and a few builders of offers.

#include "App/AppTesting.hpp"
#include "App/UnifiedLibraryModel/UnifiedLibraryFixture.hpp"

#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"
#include "UnifiedLibrary/LibraryGameDetailParts.hpp"

#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/Appearance.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

namespace kw::app::test {

// The widgets' application exists before the fixture's models.
struct PaneApplicationFirst {
    PaneApplicationFirst() { application(); }
};

class LibraryPaneFixture : public PaneApplicationFirst, public UnifiedLibraryFixture {
protected:
    LibraryPaneFixture() { make(); }

    LibraryArtSources artSources() { return LibraryArtSources{&landscapes, &covers, {}}; }

    // Runs posted Qt events and both executors until all is quiet.
    void settle() {
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::processEvents();
            drain();
        }
    }
    // Launcher records through the launcher model's fake, read by a refresh.
    void haveLaunchers(std::vector<LauncherEntry> records, std::set<std::string> installed = {},
                       std::map<std::string, std::vector<LauncherGame>> games = {}) {
        launcherServices->records = std::move(records);
        launchers().editLibraryForTesting([&](LauncherLibrary& library) {
            library.entries = launcherServices->records;
            library.installedIDs = std::move(installed);
            library.installedGames = std::move(games);
        });
    }

    // Pictures of `pane` on the window's background in <build>/screenshots, named
    // "<name>-<appearance>[-<width>]": first in the appearance the application started in
    // ("system"), then light and dark switched while it shows. Before each, `mustShow` is looked
    // for among the accessible names and texts the pane shows.
    void shoot(QWidget& pane, const QString& name, const QStringList& mustShow, std::vector<QSize> sizes) {
        // A sheet is its own window and paints its own background; a pane is placed on one.
        AppBackground window;
        const bool ownWindow = pane.isWindow();
        QWidget* previousParent = pane.parentWidget();
        if (!ownWindow) {
            auto* box = new QVBoxLayout(&window);
            box->setContentsMargins(0, 0, 0, 0);
            pane.setParent(&window);
            box->addWidget(&pane);
        }
        QWidget& target = ownWindow ? pane : window;
        target.show();
        const auto take = [&](const QString& appearance) {
            for (const QSize size : sizes) {
                target.resize(size.isValid() ? size : target.sizeHint());
                settle();
                for (const QString& expected : mustShow) {
                    EXPECT_TRUE(showsName(pane, expected)) << name.toStdString() << ": " << expected.toStdString();
                }
                QString file = screenshotFolder() + QLatin1Char('/') + name + QLatin1Char('-') + appearance;
                if (sizes.size() > 1) file += QLatin1Char('-') + QString::number(size.width());
                ASSERT_TRUE(target.grab().toImage().save(file + QStringLiteral(".png"))) << file.toStdString();
            }
        };
        take(QStringLiteral("system"));
        QApplication::setPalette(lightPalette());
        take(QStringLiteral("light"));
        QApplication::setPalette(darkPalette());
        take(QStringLiteral("dark"));
        QApplication::setPalette(systemPalette());
        target.hide();
        if (!ownWindow) {
            window.layout()->removeWidget(&pane);
            pane.setParent(previousParent);
        }
        settle();
    }
    // A visible widget under `root` (or `root`) named `name`, or a visible label showing it.
    static bool showsName(const QWidget& root, const QString& name) {
        if (root.accessibleName() == name) return true;
        for (const QWidget* widget : root.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&root)) continue;
            if (widget->accessibleName() == name) return true;
            if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->text() == name) return true;
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && button->text() == name) return true;
        }
        return false;
    }

    ArtworkFetch noNetwork = [](const std::string&, long) { return std::optional<ArtworkResponse>(); };
    GameArtworkStore covers{GameArtworkStore::Dependencies{gui, worker, noNetwork, ArtworkAddresses{},
                                                           [] { return std::filesystem::path("/nonexistent"); }}};
    LibraryLandscapeArtwork landscapes{LibraryLandscapeArtwork::Dependencies{gui, worker, noNetwork, ArtworkAddresses{}}};
};

inline LauncherEntry launcherRecord(const std::string& id, const std::string& name, LauncherKind kind) {
    LauncherEntry entry;
    entry.id = id;
    entry.name = name;
    entry.kind = kind;
    return entry;
}

inline LibraryOffer steamOffer(int64_t appID, const std::string& title) {
    LibraryOffer offer;
    offer.id = "steam:" + std::to_string(appID);
    offer.kind = LauncherKind::steam;
    offer.title = title;
    offer.steamID = appID;
    return offer;
}

inline LibraryOffer epicOffer(const std::string& launcherID, const std::string& appID, const std::string& title) {
    LibraryOffer offer;
    offer.id = "launcher:" + launcherID + ":epic:" + appID;
    offer.kind = LauncherKind::epic;
    offer.title = title;
    offer.launcherID = launcherID;
    offer.epic = catalogue(appID, title);
    return offer;
}

inline LibraryOffer localOffer(const std::string& launcherID, const std::string& gameID, LauncherKind kind,
                               const std::string& title) {
    LibraryOffer offer;
    offer.id = "local:" + launcherID + ":" + gameID;
    offer.kind = kind;
    offer.title = title;
    offer.launcherID = launcherID;
    offer.gameID = gameID;
    offer.owned = true;
    return offer;
}

// The texts of the visible labels under `root`, in layout order (top to bottom, then left to right).
inline QStringList shownTexts(const QWidget& root) {
    std::vector<std::pair<QPoint, QString>> found;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) {
            found.emplace_back(label->mapTo(&root, QPoint(0, 0)), label->text());
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    QStringList texts;
    for (const auto& [at, text] : found) texts << text;
    return texts;
}

// The visible button under `root` whose accessible name is `name`, or null.
inline QAbstractButton* buttonNamed(const QWidget& root, const QString& name) {
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&root) && (button->accessibleName() == name || button->text() == name)) return button;
    }
    return nullptr;
}

}  // namespace kw::app::test
