#pragma once

// The unified library screen over a real application state, launcher model and unified library
// model, all on the recording fakes and the manual executors: the library's scans answer from
// fields, the request history is the real file under the fixture's support root.

#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "App/UnifiedLibraryModel/UnifiedLibraryFixture.hpp"
#include "UnifiedLibrary/LauncherInspector.hpp"
#include "UnifiedLibrary/LibraryGameGrid.hpp"
#include "UnifiedLibrary/UnifiedLibraryView.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"
#include "DesignSystem/Cards.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"
#include "UnifiedLibrary/GameInstallSheet.hpp"
#include "UnifiedLibrary/LibraryDownloadsView.hpp"
#include "UnifiedLibrary/LibraryGameDetail.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/LibraryStatusViews.hpp"

#include <memory>

namespace kw::app::test {

class UnifiedLibraryScreenFixture : public LauncherScreenFixture {
protected:
    ~UnifiedLibraryScreenFixture() override {
        screen_.reset();
        settle();
    }
    UnifiedLibraryModel& unified() {
        if (!unified_) {
            unified_ = std::make_unique<UnifiedLibraryModel>(
                UnifiedLibraryModel::Dependencies{gui, worker, scans, {}});
            drain();
        }
        return *unified_;
    }
    // The screen, shown at `size`; its first refresh has run.
    UnifiedLibraryView& screen(QSize size = {1180, 760}) {
        if (!screen_) {
            if (!state) appState(true);
            UnifiedLibraryView::Environment environment{*state, model(), unified(), defaults};
            environment.landscapes = &landscapes;
            environment.covers = &covers;
            environment.onSettings = [this] { ++settingsOpened; };
            environment.onCommand = [this] { ++commandsOpened; };
            environment.onCompatibility = [this](const CompatProfile& profile) { compatibility.push_back(profile.title); };
            environment.onLayoutChanged = [this] { ++layoutChanges; };
            screen_ = std::make_unique<UnifiedLibraryView>(std::move(environment));
            screen_->resize(size);
            screen_->show();
            settle();
        }
        return *screen_;
    }
    static constexpr const char* idD = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000004";
    static constexpr const char* idE = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000005";
    static constexpr const char* idF = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000006";
    // Six environments beside Steam: more cards (and, folded, more icons) than the column holds.
    static std::vector<LauncherEntry> manyLaunchers() {
        return {entry(idA, "Epic Games", LauncherKind::epic, 1),   entry(idB, "GOG Galaxy", LauncherKind::gog, 2),
                entry(idC, "Battle.net", LauncherKind::battlenet, 3), entry(idD, "EA app", LauncherKind::ea, 4),
                entry(idE, "Ubisoft Connect", LauncherKind::ubisoft, 5), entry(idF, "Rockstar Games", LauncherKind::rockstar, 6)};
    }
    // Steam games as the main bottle's scan reports them, then one refresh applied.
    void steamGames(std::vector<LibraryInstallObservation> observations, std::vector<std::string> issues = {}) {
        scans->steam = {std::move(observations), std::move(issues)};
        unified().refresh(model().library().entries);
        settle();
    }
    // A Steam game launch held where it asks the system for the microphone: accepted (the launch
    // line reads its first stage, the application state reports it launching) until the test
    // answers through `host->pendingMicrophone`.
    void holdSteamGameLaunch(int64_t appID) {
        CompatProfile profile = profileNamed(appID, "Held");
        profile.requiresMicrophone = true;
        steamLaunch->catalog = {profile};
        host->microphone = HostServices::MicrophoneAuthorization::notDetermined;
        host->microphoneAnswer.reset();
        state->launchGame(appID);
        settle();
        ASSERT_TRUE(host->pendingMicrophone);
        ASSERT_TRUE(state->launch().isLaunching);
    }
    // The launcher model loaded with no environments (Steam only).
    void launchersLoaded() { library({}, {}); }

    QStringList gridTitles() {
        QStringList titles;
        for (const UnifiedGame& game : screen().grid()->games().games()) titles.push_back(QString::fromStdString(game.title));
        return titles;
    }
    // The banners and cards above the content, in order: their titles (accessible names).
    QStringList statusTitles() {
        return statusItems([](QWidget* item) { return item->accessibleName(); });
    }
    // Their details: a banner's accessible description, a card's detail text.
    QStringList statusDetails() {
        return statusItems([](QWidget* item) {
            if (auto* card = qobject_cast<ErrorCard*>(item)) return card->detailLabel()->text();
            return item->accessibleDescription();
        });
    }
    QStringList statusItems(const std::function<QString(QWidget*)>& read) {
        settle();
        QStringList found;
        for (QWidget* holder : screen().statusArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!holder->isVisibleTo(&screen())) continue;
            for (QWidget* item : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) found.push_back(read(item));
        }
        return found;
    }
    template <class W>
    W* statusItem(const QString& title) {
        settle();
        for (W* item : screen().statusArea()->findChildren<W*>()) {
            if (item->accessibleName() == title && item->isVisibleTo(&screen())) return item;
        }
        return nullptr;
    }

    std::shared_ptr<ScriptedLibraryServices> scans = std::make_shared<ScriptedLibraryServices>();
    // Picture stores that never reach the network: tiles and panes keep their placeholders.
    ArtworkFetch noNetwork = [](const std::string&, long) { return std::optional<ArtworkResponse>(); };
    GameArtworkStore covers{GameArtworkStore::Dependencies{gui, worker, noNetwork, ArtworkAddresses{},
                                                           [] { return std::filesystem::path("/nonexistent"); }}};
    LibraryLandscapeArtwork landscapes{LibraryLandscapeArtwork::Dependencies{gui, worker, noNetwork, ArtworkAddresses{}}};
    std::unique_ptr<UnifiedLibraryModel> unified_;
    std::unique_ptr<UnifiedLibraryView> screen_;
    int settingsOpened = 0;
    int commandsOpened = 0;
    int layoutChanges = 0;
    std::vector<std::string> compatibility;
};

}  // namespace kw::app::test
