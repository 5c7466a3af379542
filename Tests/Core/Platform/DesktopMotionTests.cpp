// The desktop's "reduce motion": what GNOME's settings tool and GTK's settings files answer, and
// which of them speaks on this platform.

#include "Platform/DesktopMotion.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(DesktopMotionTests, ReadsWhatTheDesktopAnswers) {
    struct Case {
        const char* text;
        std::optional<bool> gsettings;
        std::optional<bool> defaults;
    };
    for (const Case& c : {Case{"true\n", true, std::nullopt}, Case{"false\n", false, std::nullopt},
                          Case{"  false  ", false, std::nullopt}, Case{"1\n", std::nullopt, true},
                          Case{"0\n", std::nullopt, false}, Case{"", std::nullopt, std::nullopt},
                          Case{"No such key \"enable-animations\"\n", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::booleanFromGSettings(c.text), c.gsettings);
        EXPECT_EQ(platform::booleanFromDefaults(c.text), c.defaults);
    }

    struct Ini {
        const char* text;
        std::optional<bool> enabled;
    };
    for (const Ini& c : {Ini{"[Settings]\ngtk-enable-animations=0\n", false},
                         Ini{"[Settings]\ngtk-theme-name=Adwaita\ngtk-enable-animations = false\r\n", false},
                         Ini{"[Settings]\ngtk-enable-animations=TRUE\n", true},
                         Ini{"[Settings]\ngtk-enable-animations=0\ngtk-enable-animations=1\n", true},
                         Ini{"[Other]\ngtk-enable-animations=0\n", std::nullopt},
                         Ini{"# gtk-enable-animations=0\n[Settings]\n", std::nullopt},
                         Ini{"[Settings]\ngtk-enable-animations=maybe\n", std::nullopt}, Ini{"", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::animationsEnabledFromGtkSettings(c.text), c.enabled);
    }

    EXPECT_EQ(platform::gtkSettingsFiles("/home/a/.config", {"/etc/xdg"}),
              (std::vector<fs::path>{"/home/a/.config/gtk-4.0/settings.ini", "/home/a/.config/gtk-3.0/settings.ini",
                                     "/etc/xdg/gtk-4.0/settings.ini", "/etc/xdg/gtk-3.0/settings.ini",
                                     "/etc/gtk-4.0/settings.ini", "/etc/gtk-3.0/settings.ini"}));
}

// The variables the reader looks at, set for one test and put back after it.
class DesktopMotionLinuxTest : public ::testing::Test {
protected:
    test::TempDir dir{"motion"};
    std::map<std::string, std::optional<std::string>> saved;

    void set(const char* name, const std::string& value) {
        if (!saved.count(name)) {
            const char* before = std::getenv(name);
            saved[name] = before ? std::optional<std::string>(before) : std::nullopt;
        }
        ::setenv(name, value.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A gsettings on PATH that answers `answer` and exits with `status`.
    void gsettingsAnswering(const std::string& answer, int status = 0) {
        const fs::path tool = dir.write("bin/gsettings", "#!/bin/sh\nprintf '%s\\n' '" + answer + "'\nexit " +
                                                             std::to_string(status) + "\n");
        ::chmod(tool.c_str(), 0755);
    }
};

TEST_F(DesktopMotionLinuxTest, GnomesSwitchSpeaksFirstThenGtksFiles) {
    fs::create_directories(dir / "bin");
    set("PATH", (dir / "bin").string());
    set("XDG_CONFIG_HOME", (dir / "config").string());
    set("XDG_CONFIG_DIRS", (dir / "none").string());
    // Nothing set anywhere (the system's own /etc may say something; this machine's says nothing).
    if (!fs::exists("/etc/gtk-3.0/settings.ini") && !fs::exists("/etc/gtk-4.0/settings.ini")) {
        EXPECT_FALSE(platform::desktopReducesMotion());
    }

    dir.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n");
    EXPECT_TRUE(platform::desktopReducesMotion()) << "GTK's switch, without GNOME's";

    gsettingsAnswering("true");
    EXPECT_FALSE(platform::desktopReducesMotion()) << "GNOME's answer wins over GTK's file";
    gsettingsAnswering("false");
    EXPECT_TRUE(platform::desktopReducesMotion());

    // A settings tool that fails says nothing: the file speaks.
    dir.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=1\n");
    gsettingsAnswering("No schema", 1);
    EXPECT_FALSE(platform::desktopReducesMotion());
    dir.write("config/gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n");
    EXPECT_TRUE(platform::desktopReducesMotion()) << "the newer GTK's file first";
}

// A settings file far larger than any GTK writes (planted, damaged, a sparse file of gigabytes)
// says nothing, at once and without being read into memory: the next file speaks.
TEST_F(DesktopMotionLinuxTest, AnOversizedSettingsFileIsPassedOver) {
    fs::create_directories(dir / "bin");
    set("PATH", (dir / "bin").string());
    set("XDG_CONFIG_HOME", (dir / "config").string());
    set("XDG_CONFIG_DIRS", (dir / "none").string());
    dir.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n");
    for (const std::uintmax_t size : {std::uintmax_t{1024 * 1024 + 1}, std::uintmax_t{2} << 30}) {
        SCOPED_TRACE(size);
        // Its first lines would turn the animations on; the rest is a hole of zero bytes.
        const fs::path big = dir.write("config/gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=1\n");
        fs::resize_file(big, size);
        const auto started = std::chrono::steady_clock::now();
        // Stops at the first failure: a reader without a bound would go on to read the larger one.
        ASSERT_TRUE(platform::desktopReducesMotion());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

} // namespace
} // namespace kw
