// The unified library's three costs, each beside what a user would otherwise wait for:
// - BM_UnifiedGames builds the merged list of 2,000 offers (curated Steam profiles, Steam installs,
//   Epic installs in two environments, account games and launcher games); BM_ICUSortTitles sorts
//   the same 2,000 titles with an ICU collator, the least any sorted list costs. The ratio is the
//   figure to watch.
// - BM_CoversArriveOnTheGuiThread is the GUI thread's part while 500 covers arrive for a grid of
//   500 tiles (storing each and repainting only its tile); BM_DecodeCoversOnTheGuiThread decodes
//   the same 500 covers there, as a store that decoded on the GUI thread would.
// - BM_TitleLookups runs 200 title lookups against an Epic catalogue folder of 500 records (each
//   asks the search, which answers 404); BM_ReadCatalogueOnce reads that folder once.
#include "BenchmarkMain.hpp"
#include "GuiBench.hpp"

#include "Concurrency/Executor.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "GameLibraryGrid/GameTile.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::app;

namespace {

// Puts n, in hexadecimal, in the first and last groups, so different numbers give different ids:
// 100 becomes 00000064-0000-4000-8000-000000000064. The text is 36 characters, which fits the
// buffer with its terminator.
std::string uuidNumber(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
    return text;
}

// Builds the same input on each call, with no randomness, so both benchmarks that use it work on
// equal titles. The id ranges are kept apart on purpose: a game turns up in two sources only where
// a loop below gives both the same id.
LibraryInputs libraryOfTwoThousand() {
    LibraryInputs in;
    std::vector<CompatProfile> curated;
    for (int i = 0; i < 800; ++i) {
        CompatProfile profile;
        profile.steamAppID = 1000 + i;
        // Every third title ends in a trademark sign and the others in a word: "Game 0 ™", "Game 1
        // Remastered". The merge and the sort thus both meet text beyond ASCII.
        profile.title = "Game " + std::to_string(i) + (i % 3 ? " Remastered" : " \u2122");
        curated.push_back(profile);
        // Even indexes are also seen as installed, under the id and title of their profile: index
        // 2 gives profile 1002 and "steam:1002". That makes 400 games known from two sources.
        if (i % 2 == 0) {
            LibraryInstallObservation seen;
            seen.sourceID = "steam:" + std::to_string(1000 + i);
            seen.title = profile.title;
            seen.installed = true;
            in.observations.push_back(seen);
        }
    }
    in.curatedGames = std::move(curated);
    for (int i = 0; i < 400; ++i) {
        LibraryInstallObservation seen;
        // Ids 5000 to 5399 lie outside the curated 1000 to 1799, so these installs have no profile
        // to join.
        seen.sourceID = "steam:" + std::to_string(5000 + i);
        seen.title = "Caf\u00e9 Title " + std::to_string(i);
        seen.installed = true;
        in.observations.push_back(seen);
    }
    // These ids tie the input together: envA and envB name the owner of each Epic install, and
    // battle is the key of the launcher's games. They must be the ids given to the entries below.
    const std::string envA = uuidNumber(1), envB = uuidNumber(2), battle = uuidNumber(3);
    in.installedEntries = {LauncherEntry(envA, "Epic", LauncherKind::epic), LauncherEntry(envB, "Epic 2", LauncherKind::epic),
                           LauncherEntry(battle, "Battle.net", LauncherKind::battlenet)};
    in.isEpicConnected = true;
    // Each Epic game appears three times under one app name: as a catalogue record, as an account
    // game and as an install. Odd indexes are installed in envA and even ones in envB, 150 each.
    for (int i = 0; i < 300; ++i) {
        const std::string app = "App" + std::to_string(i);
        LibraryGameMetadata record;
        record.appID = app;
        record.title = "Epic Game " + std::to_string(i);
        in.epicMetadata.push_back(record);
        in.epicNativeGames.push_back(EpicNativeGame{app, record.title});
        LibraryInstallObservation seen;
        seen.sourceID = "epic:" + app;
        seen.title = record.title;
        seen.installed = true;
        seen.executable = "Games/" + app + "/game.exe";
        in.ownedObservations.push_back(LauncherOwnedInstallObservation{i % 2 ? envA : envB, seen});
    }
    for (int i = 0; i < 200; ++i) {
        // Numbers start at 100, so no game shares an id with the three environments, which use 1
        // to 3.
        in.installedGames[battle].push_back(LauncherGame{uuidNumber(100 + i), "Blizzard " + std::to_string(i), "g.exe"});
    }
    return in;
}

void BM_UnifiedGames(benchmark::State& state) {
    state.SetLabel("baseline: an ICU sort of the same titles (BM_ICUSortTitles)");
    const LibraryInputs inputs = libraryOfTwoThousand();
    size_t offers = 0;
    for (auto _ : state) {
        const auto games = unifiedGames(inputs);
        // Reset in each iteration, so the counter shows the offers of one merge and not a sum that
        // grows with the iteration count.
        offers = 0;
        for (const auto& game : games) offers += game.offers.size();
        // Makes the result count as used, so the compiler cannot drop the merge. Freeing the list
        // at the end of the body is timed too.
        benchmark::DoNotOptimize(games.data());
    }
    state.counters["offers"] = static_cast<double>(offers);
}
BENCHMARK(BM_UnifiedGames)->Unit(benchmark::kMillisecond);

void BM_ICUSortTitles(benchmark::State& state) {
    state.SetLabel("baseline: an ICU sort, for BM_UnifiedGames");
    const LibraryInputs inputs = libraryOfTwoThousand();
    std::vector<std::string> titles;
    // Titles are taken per offer, not per game, so their number equals the "offers" counter of
    // BM_UnifiedGames. This merge runs before the loop and is not timed.
    for (const auto& game : unifiedGames(inputs)) {
        for (const auto& offer : game.offers) titles.push_back(offer.title);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en_US"), status));
    // Compares runs of digits by value, so "Game 9" sorts before "Game 10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    for (auto _ : state) {
        // Made afresh in each iteration: sorting the same vector again would time input that is
        // already in order. The conversion from UTF-8 is therefore part of the baseline.
        std::vector<icu::UnicodeString> sorted;
        sorted.reserve(titles.size());
        for (const auto& title : titles) sorted.push_back(icu::UnicodeString::fromUTF8(title));
        // True only for strictly less, so equal titles compare false both ways, as std::sort
        // requires.
        std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
            // A fresh status for each comparison, because ICU calls do nothing once they are
            // handed a failed one.
            UErrorCode compareStatus = U_ZERO_ERROR;
            return collator->compare(a, b, compareStatus) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(sorted.data());
    }
    state.counters["titles"] = static_cast<double>(titles.size());
}
BENCHMARK(BM_ICUSortTitles)->Unit(benchmark::kMillisecond);

// Draws one cover and returns it as JPEG bytes. If Qt cannot write JPEG the save fails, and the
// decode counts in the two cover benchmarks catch it.
std::string coverBytes() {
    QImage image(600, 900, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // The channels change from pixel to pixel, so the decoder gets more to do than with a flat
        // colour. Pixel (300, 10) gets red 44, green 10 and blue 184.
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return data.toStdString();
}

constexpr int coverCount = 500;

void BM_CoversArriveOnTheGuiThread(benchmark::State& state) {
    state.SetLabel("baseline: decoding the same covers on the GUI thread (BM_DecodeCoversOnTheGuiThread)");
    benchApplication();
    const std::string bytes = coverBytes();
    // Answers each request at once with the same picture, so no network time enters. It holds
    // bytes by reference, which must therefore outlive the round.
    const ArtworkFetch fetch = [&bytes](const std::string&, long) -> std::optional<ArtworkResponse> {
        return ArtworkResponse{200, bytes};
    };
    // One round's objects; the previous round's are released before the clock runs again, so
    // only the arrival is timed.
    struct Round {
        // Member order matters: destruction runs from the bottom up, so the grid and its tiles go
        // first, then the store they point to, and the executors it uses last.
        ManualExecutor gui;
        ManualExecutor worker;
        std::unique_ptr<GameArtworkStore> covers;
        std::unique_ptr<QWidget> grid;
    };
    std::unique_ptr<Round> round;
    for (auto _ : state) {
        state.PauseTiming();
        round.reset();
        // Handles events left over from the old round while the clock is stopped, so they do not
        // count towards the next arrival.
        QApplication::processEvents();
        round = std::make_unique<Round>();
        round->covers = std::make_unique<GameArtworkStore>(GameArtworkStore::Dependencies{
            round->gui, round->worker, fetch, ArtworkAddresses{}, [] { return fs::path("/nonexistent"); }});
        round->grid = std::make_unique<QWidget>();
        for (int i = 0; i < coverCount; ++i) {
            CompatProfile profile;
            profile.steamAppID = 10 + i;
            profile.title = "Game " + std::to_string(i);
            // No pointer is kept here: the grid is passed as the parent and deletes its tiles with
            // itself.
            new GameTile(profile, round->covers.get(), round->grid.get());
            // Ids run from 10 to 509, one per tile, so the check below can expect exactly
            // coverCount stored images.
            round->covers->load(profile.steamAppID, std::nullopt);
        }
        round->worker.runReady();  // fetched and decoded off the GUI thread
        state.ResumeTiming();
        round->gui.runReady();  // the GUI thread's share: store, announce, wake the one tile
        QApplication::processEvents();
        // A cover that did not decode is dropped before it reaches the GUI thread's store: the
        // time would be that of covers that never arrived.
        if (const auto stored = round->covers->images().size(); stored != coverCount) {
            state.SkipWithError(("only " + std::to_string(stored) + " of " + std::to_string(coverCount) +
                                 " covers were decoded and stored (can Qt read JPEG here?)")
                                    .c_str());
            break;
        }
    }
    round.reset();
    state.counters["covers"] = coverCount;
}
// The round count is fixed because the library's automatic choice looks at timed work alone, while
// each added round also repeats the untimed fetching and decoding.
BENCHMARK(BM_CoversArriveOnTheGuiThread)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeCoversOnTheGuiThread(benchmark::State& state) {
    state.SetLabel("baseline: decoding on the GUI thread, for BM_CoversArriveOnTheGuiThread");
    benchApplication();
    const std::string bytes = coverBytes();
    for (auto _ : state) {
        // Counted anew in each iteration, since the check below compares it with a single pass
        // over the covers.
        int decoded = 0;
        for (int i = 0; i < coverCount; ++i) {
            const QImage cover = decodeArtwork(bytes);
            benchmark::DoNotOptimize(cover.width());
            if (!cover.isNull()) ++decoded;
        }
        // Failing to decode takes next to no time: it is no baseline for decoding.
        if (decoded != coverCount) {
            state.SkipWithError(("only " + std::to_string(decoded) + " of " + std::to_string(coverCount) +
                                 " covers were decoded (can Qt read JPEG here?)")
                                    .c_str());
            break;
        }
    }
    state.counters["covers"] = coverCount;
}
BENCHMARK(BM_DecodeCoversOnTheGuiThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// Writes the records on the first call only; later calls return the same folder. Both users call
// it before their loops, so the writing is not timed. The process id in the name keeps two runs at
// the same time apart.
const fs::path& catalogueFolder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("kw-bench-catalogue-" + std::to_string(::getpid()));
        fs::create_directories(made);
        for (int i = 0; i < 500; ++i) {
            // The index is spliced between raw strings: record 7 gets "App7", "Catalogue Game 7"
            // and "id7". The temporary stream closes at the end of the statement, so each file is
            // complete before the next begins.
            std::ofstream(made / ("record" + std::to_string(i) + ".json"))
                << R"({"app_name":"App)" << i << R"(","app_title":"Catalogue Game )" << i
                << R"(","metadata":{"namespace":"ns","id":"id)" << i
                << R"(","description":"A long enough description of the game to look like a real record.",)"
                << R"("keyImages":[{"type":"DieselGameBox","url":"https://cdn.test/)" << i << R"(.jpg"}]}})";
        }
        return made;
    }();
    return folder;
}

void BM_TitleLookups(benchmark::State& state) {
    state.SetLabel("baseline: reading the catalogue once (BM_ReadCatalogueOnce)");
    benchApplication();
    const fs::path& folder = catalogueFolder();
    // An answer with status 404 and an empty body, which differs from nullopt, where there is no
    // response at all.
    const ArtworkFetch fetch = [](const std::string&, long) -> std::optional<ArtworkResponse> {
        return ArtworkResponse{404, {}};
    };
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            // No record has such a title, so the catalogue cannot supply a match and the lookup
            // goes on to the search.
            const std::string title = "Unknown Title " + std::to_string(i);
            benchmark::DoNotOptimize(CoverArtwork::lookUpTitle(GameLibrarySnapshot::titleKey(title), title, std::nullopt,
                                                               folder, fetch, ArtworkAddresses{})
                                         .isNull());
        }
    }
    // The reported time is for all 200 lookups, against one read in the baseline. Reading the
    // folder anew for each title would show as roughly 200 times that baseline.
    state.counters["lookups"] = 200;
}
BENCHMARK(BM_TitleLookups)->Unit(benchmark::kMillisecond);

void BM_ReadCatalogueOnce(benchmark::State& state) {
    state.SetLabel("baseline: reading the catalogue, for BM_TitleLookups");
    const fs::path& folder = catalogueFolder();
    // Passing the size on keeps the read from being optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(GameLibrarySnapshot::epicMetadata(folder).size());
    // Written by hand: it must follow the number of files that catalogueFolder writes.
    state.counters["records"] = 500;
}
BENCHMARK(BM_ReadCatalogueOnce)->Unit(benchmark::kMillisecond);

}  // namespace

KW_BENCHMARK_MAIN()
