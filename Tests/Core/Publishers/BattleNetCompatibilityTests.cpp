/*
 * Checks how a launch of the client is adjusted and how the settings file of each profile in a
 * bottle is rewritten. Arguments and environment are compared with expected values, while the
 * rewriting runs on real files in a temporary folder. Two callbacks steer it from outside: one is
 * told of each path about to be written, the other says whether the client is active. Tests use
 * them to record writes or to change the situation in mid-run. Results are judged by the outcome
 * or error case and by the bytes left on disk.
 */
#include "Publishers/BattleNetCompatibility.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace BNC = BattleNetCompatibility;
using Case = BNC::PreparationError::Case;

TEST(BattleNetCompatibilityTests, ClientArgumentsTable) {
    using Args = std::vector<std::string>;
    // The order counts, because the vectors are compared element by element: these flags come
    // first, then what is left of the caller's arguments.
    const Args flags{"--disable-gpu", "--disable-software-rasterizer", "--in-process-gpu"};
    const auto with = [&](Args rest) {
        Args out = flags;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    struct Row {
        LauncherKind kind;
        std::string executable;
        Args arguments;
        Args expected;
    };
    // In the first row "--DISABLE-GPU=yes" and "/in-process-gpu" are dropped as other spellings of
    // the flags, whatever their case, prefix or value. The "--disable-gpu" after "--" stays, since
    // nothing past that marker is touched. The third row drops a single dash and a bare name too.
    // The last two rows come back unchanged: one has another executable, the other another
    // launcher.
    const Row rows[] = {
        {LauncherKind::battlenet, "C:/x/BATTLE.net.EXE",
         {"--DISABLE-GPU=yes", "/in-process-gpu", "--locale=enUS", "word", "--", "--disable-gpu"},
         with({"--locale=enUS", "word", "--", "--disable-gpu"})},
        {LauncherKind::battlenet, "Battle.net Launcher.exe", {}, flags},
        {LauncherKind::battlenet, "Battle.net.exe", {"-disable-software-rasterizer", "disable-gpu", "--"}, with({"--"})},
        {LauncherKind::battlenet, "Battle.net.exe", {"--exec=launch Pro"}, with({"--exec=launch Pro"})},
        {LauncherKind::battlenet, "Overwatch.exe", {"--disable-gpu"}, {"--disable-gpu"}},
        {LauncherKind::epic, "Battle.net.exe", {"--disable-gpu"}, {"--disable-gpu"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BNC::clientArguments(row.kind, row.executable, row.arguments), row.expected) << row.executable;

    using Env = std::map<std::string, std::string>;
    // The launcher kind decides whether anything is set, and the executable's file name decides
    // whether the second variable joins the first.
    EXPECT_EQ(BNC::clientEnvironment(LauncherKind::battlenet, "/c/Battle.net.exe"),
              (Env{{"WINE_SIMULATE_WRITECOPY", "1"}, {"WINEQT_QUICK_BACKEND", "software"}}));
    EXPECT_EQ(BNC::clientEnvironment(LauncherKind::battlenet, "/c/Overwatch.exe"), (Env{{"WINE_SIMULATE_WRITECOPY", "1"}}));
    EXPECT_TRUE(BNC::clientEnvironment(LauncherKind::epic, "/c/Battle.net.exe").empty());
}

struct SettingsFixture {
    // Must stay ahead of bottle: members are initialised in order of declaration, and the bottle's
    // prefix is taken from this folder.
    TempDir dir{"bnet-settings"};
    Bottle bottle{"bnet", dir.path() / "prefix"};

    // Only builds the path, so it also serves for files that do not exist.
    fs::path settings(const std::string& profile) const {
        return bottle.driveC() / "users" / profile / BNC::settingsRelativePath;
    }
    fs::path put(const std::string& profile, const std::string& bytes) const {
        const fs::path path = settings(profile);
        fs::create_directories(path.parent_path());
        writeFileAtomically(path, bytes);
        return path;
    }
    fs::path backups() const { return bottle.prefix / BNC::backupFolderName; }
    // By default nothing is hooked and the client counts as closed. The two callbacks are in the
    // opposite order to BNC::prepare, so that tests can pass a write hook alone.
    BNC::Outcome prepare(const std::function<void(const fs::path&)>& beforeWrite = {},
                         const std::function<bool()>& isActive = [] { return false; }) const {
        return BNC::prepare(bottle, isActive, beforeWrite);
    }
};

// dump() keeps the JSON type visible: the string gives "false" with its quotes, the boolean gives
// it without. Comparing the dumped text therefore tells the two apart.
std::string acceleration(const fs::path& settings) {
    return nlohmann::json::parse(slurp(settings))["Client"]["HardwareAcceleration"].dump();
}

TEST(BattleNetCompatibilityTests, PreparesEveryProfile) {
    SettingsFixture f;
    fs::create_directories(f.bottle.driveC());
    EXPECT_EQ(f.prepare(), BNC::Outcome::noSettings());
    // A profile folder without a settings file counts the same as having no profiles at all.
    fs::create_directories(f.bottle.driveC() / "users/steamuser");
    EXPECT_EQ(f.prepare(), BNC::Outcome::noSettings());
    const std::string already = R"({"Client":{"HardwareAcceleration":"false"}})";
    f.put("steamuser", already);
    EXPECT_EQ(f.prepare(), BNC::Outcome::alreadyPrepared());
    // A run that changes nothing must not even create the backup folder.
    EXPECT_FALSE(fs::exists(f.backups()));

    // The boolean false is not the wanted value, which is the string "false"; in the next line the
    // capital letter alone makes the file need a change.
    const std::string first = R"({"Client":{"HardwareAcceleration":false,"Keep":1},"Other":{"x":"y"}})";
    const std::string second = R"({"Client":{"HardwareAcceleration":"False"}})";
    f.put("alice", first);
    f.put("bob", second);
    // Three profiles exist by now, but steamuser is already in order, so only the two rewritten
    // files are counted.
    EXPECT_EQ(f.prepare(), BNC::Outcome::prepared(2));
    for (const char* profile : {"alice", "bob"}) EXPECT_EQ(acceleration(f.settings(profile)), "\"false\"") << profile;
    EXPECT_EQ(nlohmann::json::parse(slurp(f.settings("alice")))["Client"]["Keep"], 1);
    // A backup is named after the digest of the original bytes and must hold exactly those bytes.
    EXPECT_EQ(slurp(f.backups() / (sha256::hex(first) + ".config")), first);
    EXPECT_EQ(slurp(f.backups() / (sha256::hex(second) + ".config")), second);
    struct stat info {};
    ASSERT_EQ(::stat(f.backups().c_str(), &info), 0);
    // The mask removes the file type bits. What remains must give access to the owner alone, for
    // the folder here and for a backup below.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((f.backups() / (sha256::hex(first) + ".config")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(f.prepare(), BNC::Outcome::alreadyPrepared());
}

TEST(BattleNetCompatibilityTests, RefusalsWriteNothing) {
    struct Row {
        std::string name;
        std::function<void(SettingsFixture&)> arrange;
        Case expected;
    };
    // Each row arranges profile "a" so that one thing is wrong. The oversized file is valid JSON,
    // 8 bytes over the limit because of the text around the padding, so only its size can be the
    // reason for the refusal.
    const Row rows[] = {
        {"an array", [](auto& f) { f.put("a", "[1]"); }, Case::invalidConfiguration},
        {"not JSON", [](auto& f) { f.put("a", "{"); }, Case::invalidConfiguration},
        {"Client not an object", [](auto& f) { f.put("a", R"({"Client":true})"); }, Case::invalidConfiguration},
        {"larger than 4 MiB",
         [](auto& f) { f.put("a", R"({"x":")" + std::string(BNC::settingsLimitBytes, 'x') + R"("})"); },
         Case::invalidConfiguration},
        {"settings file is a link",
         [](auto& f) {
             // The target holds valid settings, so the link itself is what gets refused.
             const fs::path real = f.dir.write("real.config", "{}");
             fs::create_directories(f.settings("a").parent_path());
             fs::create_symlink(real, f.settings("a"));
         },
         Case::unsafePath},
        {"profile folder is a link",
         [](auto& f) {
             // Here the link sits higher up: the settings file is an ordinary one, but its path
             // leads out of the bottle.
             f.dir.write("elsewhere/" + std::string(BNC::settingsRelativePath), "{}");
             fs::create_directories(f.bottle.driveC() / "users");
             fs::create_directory_symlink(f.dir.path() / "elsewhere", f.bottle.driveC() / "users/a");
         },
         Case::unsafePath},
        {"a folder in place of the settings",
         [](auto& f) { fs::create_directories(f.settings("a")); }, Case::invalidConfiguration},
        {"backup folder is a file",
         [](auto& f) {
             // These settings lack the wanted value, so the run has a change to make and gets as
             // far as needing the backup folder.
             f.put("a", "{}");
             f.dir.write("prefix/" + std::string(BNC::backupFolderName), "");
         },
         Case::unsafePath},
        {"a different backup under the digest's name",
         [](auto& f) {
             f.put("a", "{}");
             // The name is the digest of "{}" while the content has a space in it, so the existing
             // backup does not match its own name.
             f.dir.write("prefix/" + std::string(BNC::backupFolderName) + "/" + sha256::hex("{}") + ".config", "{ }");
         },
         Case::checkpointInvalid},
    };
    for (const auto& row : rows) {
        SettingsFixture f;
        row.arrange(f);
        std::vector<fs::path> writes;
        const std::string before = fs::exists(f.settings("a")) ? slurp(f.settings("a")) : "";
        try {
            f.prepare([&](const fs::path& file) { writes.push_back(file); });
            ADD_FAILURE() << row.name << ": no error";
        } catch (const BNC::PreparationError& error) {
            EXPECT_EQ(error.errorCase(), row.expected) << row.name << ": " << error.what();
        }
        // Leaves out the row where a folder stands in place of the file. Links are followed, so
        // the linked rows are compared as well.
        if (fs::is_regular_file(f.settings("a"))) {
            EXPECT_EQ(slurp(f.settings("a")), before) << row.name;
        }
        // The hook runs before a write, so this catches even an attempt on the settings. Other
        // recorded paths are not judged.
        EXPECT_TRUE(std::find(writes.begin(), writes.end(), f.settings("a")) == writes.end()) << row.name;
    }
    // Kept out of the table because its rows run with the default check, which reports the client
    // as closed.
    SettingsFixture busy;
    busy.put("a", "{}");
    try {
        busy.prepare({}, [] { return true; });
        ADD_FAILURE() << "no error";
    } catch (const BNC::PreparationError& error) {
        EXPECT_EQ(error.errorCase(), Case::active);
        EXPECT_STREQ(error.what(), "Close Battle.net and its games before preparing its browser.");
    }
}

// A failure on the second profile puts the first one back; the backups stay.
TEST(BattleNetCompatibilityTests, FailureOnTheSecondProfileRestoresTheFirst) {
    SettingsFixture f;
    const std::string first = R"({"Client":{}})", second = R"({"Other":1})";
    f.put("alice", first);
    f.put("bob", second);
    int settingsWrites = 0;
    const auto changeBobBehindItsBack = [&](const fs::path& file) {
        // Backups have other file names and do not advance the counter. When the first settings
        // file is about to be written, bob's file changes on disk and no longer holds the bytes
        // the run started from. The direct write does not pass through the hook, and the count
        // lets it happen only once, even if a rollback write follows.
        if (file.filename() == "Battle.net.config" && ++settingsWrites == 1) writeFileAtomically(f.settings("bob"), "{\"Other\":2}");
    };
    try {
        f.prepare(changeBobBehindItsBack);
        ADD_FAILURE() << "no error";
    } catch (const BNC::PreparationError& error) {
        EXPECT_EQ(error.errorCase(), Case::configurationChanged);
    }
    EXPECT_EQ(slurp(f.settings("alice")), first);
    // The rollback must leave the outside change alone: bob keeps the new bytes and does not get
    // the old ones back.
    EXPECT_EQ(slurp(f.settings("bob")), "{\"Other\":2}");
    EXPECT_EQ(slurp(f.backups() / (sha256::hex(first) + ".config")), first);

    int calls = 0;
    try {
        // The first two calls answer false and the third true. The number depends on how often
        // prepare asks, so an added or removed check there means adjusting it here. Alice's backup
        // from the run above already exists and must be accepted.
        f.prepare({}, [&] { return ++calls > 2; }); // busy once the first file is written
        ADD_FAILURE() << "no error";
    } catch (const BNC::PreparationError& error) {
        EXPECT_EQ(error.errorCase(), Case::active);
    }
    EXPECT_EQ(slurp(f.settings("alice")), first);
}

} // namespace
} // namespace kw::test
