// paneprobe under Wine on a private Xvfb display, against windows opened by a fixture program:
// which window it picks, the JSON lines it prints and its exit statuses. Whether Wine grants
// focus is not asserted.

#include "WineSession.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <regex>
#include <sstream>

namespace kw::test::windows {
namespace {

using nlohmann::json;

// One window for the fixture program to open. Its position in the list passed to OpenWindows is
// the index that handle(i) and the expected indexes in the test tables refer to.
struct FixtureWindow {
    std::string windowClass;
    std::string title;
    bool visible;
};

const FixtureWindow kSignIn{"Rockstar Games Authentication", "Rockstar Games - Sign In", true};
const FixtureWindow kMain{"Rockstar Games Launcher", "Rockstar Games Launcher", true};
const FixtureWindow kSteamSignIn{"SDL_app", "Sign in to Steam", true};

// Works on its own copy, so hidden(kSignIn) leaves the shared constant visible for the other
// cases.
FixtureWindow hidden(FixtureWindow window) {
    window.visible = false;
    return window;
}

const std::string kNotFound = "{\"error\":\"requested window not found\"}\n";

// The window fixture program, running with its windows until the guard goes away.
class OpenWindows {
public:
    // Returns only once the fixture has reported its windows, so a test can run paneprobe straight
    // afterwards. If it throws, ~OpenWindows does not run and no stop file is written; the
    // destructor of process_ then kills the started process.
    OpenWindows(WineSession& session, const std::vector<FixtureWindow>& windows) : dir_("windows") {
        // The fixture gets its arguments by position: the ready file, the stop file, then three
        // per window. Both paths are in Windows form because a program under Wine opens them.
        std::vector<std::string> arguments{fixturePath("windows.exe").string(), windowsPath(dir_ / "ready"),
                                           windowsPath(dir_ / "stop")};
        for (const auto& w : windows) {
            arguments.push_back(w.windowClass);
            arguments.push_back(w.title);
            arguments.push_back(w.visible ? "visible" : "hidden");
        }
        process_ = session.startWine(arguments);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The file is read once, as soon as it exists, so it has to appear with its whole content.
        while (!fs::exists(dir_ / "ready")) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("the window fixture did not open its windows");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::istringstream lines(slurp(dir_ / "ready"));
        std::string word;
        // The ready file starts with one handle and process id per window, in argument order. One
        // process owns them all, so overwriting pid_ each time loses nothing. Handles stay text
        // because they are compared with the JSON strings.
        for (size_t i = 0; i < windows.size(); ++i) {
            std::string handle;
            lines >> handle >> pid_;
            handles_.push_back(handle);
        }
        lines >> word; // "order"
        while (lines >> word)
            order_.push_back(word);
    }
    // Asks the fixture to end by creating the stop file. wait kills the process if it is still
    // running after 10 seconds, so a stuck fixture cannot hang the suite.
    ~OpenWindows() {
        writeFileAtomically(dir_ / "stop", "");
        process_->wait(10);
    }

    // The handle of the i-th window, as paneprobe prints it.
    const std::string& handle(size_t i) const { return handles_.at(i); }
    unsigned long pid() const { return pid_; }
    // The handles in the order a window enumeration meets them.
    const std::vector<std::string>& enumerationOrder() const { return order_; }

private:
    // Declared before process_ and so destroyed after it: the directory outlives the process that
    // uses its files.
    TempDir dir_;
    std::unique_ptr<Process> process_;
    std::vector<std::string> handles_;
    std::vector<std::string> order_;
    unsigned long pid_ = 0;
};

// The line feeds are dropped, so "a\nb\n" and "a\nb" both give two lines; foundRecords therefore
// checks the final line feed itself. A carriage return would stay in the line and fail the record
// patterns.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// The records' exact shape: key order, no spaces, lower-case hexadecimal without leading zeros.
const std::regex kWindowRecord(
    R"re(\{"phase":"(before|after)","role":"(auth|main|steam-login)","hwnd":"0x[1-9a-f][0-9a-f]*","pid":[0-9]+,)re"
    R"re("visible":(true|false),"style":"0x(0|[1-9a-f][0-9a-f]*)","exstyle":"0x(0|[1-9a-f][0-9a-f]*)",)re"
    R"re("rect":\{"left":-?[0-9]+,"top":-?[0-9]+,"right":-?[0-9]+,"bottom":-?[0-9]+\}\})re");
// The text is matched before parsing because a parsed object no longer shows key order or spacing.
// The results of the window calls may be either true or false here; a test that depends on one
// checks it separately.
const std::regex kOperationsRecord(
    R"re(\{"phase":"operations","cycle_requested":(true|false),"center_requested":(true|false),)re"
    R"re("centered":(true|false),"hold_ms":[0-9]+,"cycle_hide_previous_visible":(true|false),)re"
    R"re("show_restore_previous_visible":(true|false),"topmost":(true|false),"bring_to_top":(true|false),)re"
    R"re("set_foreground":(true|false),"redraw":(true|false),"restore_notopmost":(true|false)\})re");

// The fields stay null when foundRecords gives up early. Looking up a key in a const null value
// throws, so a caller that reads on fails its test instead of comparing nonsense.
struct Records {
    json before;
    json operations;
    json after;
};

// Checks that standard output holds exactly the found-window records (after the ready record
// when `readySeconds` is given) and returns them.
Records foundRecords(const ProgramRun& run, std::optional<unsigned> readySeconds = std::nullopt) {
    Records records;
    // These checks are EXPECT rather than ASSERT because ASSERT returns without a value and cannot
    // be used in a function that returns Records. Where going on would be invalid, an explicit
    // return follows.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(!run.out.empty() && run.out.back() == '\n') << run.out;
    auto output = lines(run.out);
    if (readySeconds) {
        EXPECT_FALSE(output.empty());
        if (output.empty())
            return records;
        EXPECT_EQ(output.front(), "{\"phase\":\"ready\",\"wait_seconds\":" + std::to_string(*readySeconds) + "}");
        // With the ready record removed, the same three indexes serve runs with and without
        // --wait.
        output.erase(output.begin());
    }
    EXPECT_EQ(output.size(), 3u) << run.out;
    // Keeps the indexing below within bounds; the failure has already been recorded.
    if (output.size() != 3)
        return records;
    EXPECT_TRUE(std::regex_match(output[0], kWindowRecord)) << output[0];
    EXPECT_TRUE(std::regex_match(output[1], kOperationsRecord)) << output[1];
    EXPECT_TRUE(std::regex_match(output[2], kWindowRecord)) << output[2];
    records.before = json::parse(output[0]);
    records.operations = json::parse(output[1]);
    records.after = json::parse(output[2]);
    // The pattern accepts either phase in either window record, so their order is settled here.
    EXPECT_EQ(records.before["phase"], "before");
    EXPECT_EQ(records.after["phase"], "after");
    return records;
}

// The tests share one desktop, so windows left open by one search would be candidates for the
// next. Each set must be closed before another case starts.
class PaneprobeTest : public WineSuite<PaneprobeTest, true> {
protected:
    // The 30 second limit is shorter than the search limits announced by --wait, so those runs
    // must find their window early. A run that is cut off reports exit code -1, which matches none
    // of the expected statuses.
    static ProgramRun paneprobe(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{programPath("paneprobe.exe").string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return session->wine(arguments, {}, 30);
    }
};

TEST_F(PaneprobeTest, FindsTheWindowItIsAskedFor) {
    // Differs from kSignIn only in the lower-case "in", so a title comparison that ignored case
    // would wrongly accept it.
    const FixtureWindow wrongCaseTitle{"Rockstar Games Authentication", "Rockstar Games - Sign in", true};
    struct Case {
        const char* what;
        std::vector<FixtureWindow> windows;
        std::vector<std::string> options;
        int expected; // index of the window found; -1: none
        std::string role;
    };
    // Most cases add a decoy to the wanted window. In the first, two visible windows differ in
    // title or class and the hidden one at index 2 must still be chosen.
    const std::vector<Case> cases = {
        {"default: exact class and title, hidden or not", {wrongCaseTitle, kMain, hidden(kSignIn)}, {}, 2, "auth"},
        {"--main", {kSignIn, hidden(kMain)}, {"--main"}, 1, "main"},
        {"--steam-login", {kSignIn, hidden(kSteamSignIn)}, {"--steam-login"}, 1, "steam-login"},
        {"the last target option counts", {kMain, kSteamSignIn}, {"--main", "--steam-login"}, 1, "steam-login"},
        {"the last target option counts, reversed", {kMain, kSteamSignIn}, {"--steam-login", "--main"}, 0, "main"},
        {"--any never takes a hidden window", {hidden(kSignIn), hidden(kMain)}, {"--any"}, -1, ""},
        {"--any prefers the main window met later", {kSignIn, kMain}, {"--any"}, 1, "main"},
        {"--any prefers the main window met earlier", {kMain, kSignIn}, {"--any"}, 0, "main"},
        {"--any uses the Rockstar rule, whatever the target", {kSteamSignIn, kSignIn}, {"--any", "--steam-login"}, 1,
         "auth"},
        {"nothing that matches", {kMain, wrongCaseTitle}, {}, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop, also when the pass ends with continue, so the next case
        // starts without these windows.
        OpenWindows open(*session, c.windows);
        const auto run = paneprobe(c.options);
        if (c.expected < 0) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, kNotFound);
            continue;
        }
        const auto records = foundRecords(run);
        // Both records must name the same window: the operations between them act on the window
        // that was found and do not replace it.
        for (const json* record : {&records.before, &records.after}) {
            EXPECT_EQ((*record)["hwnd"], open.handle(static_cast<size_t>(c.expected)));
            EXPECT_EQ((*record)["role"], c.role);
            EXPECT_EQ((*record)["pid"], open.pid());
        }
    }
}

TEST_F(PaneprobeTest, OfSeveralSignInWindowsTheLastMetWins) {
    OpenWindows open(*session, {kSignIn, kSignIn, kSignIn, hidden(kMain)});
    // Enumeration order need not be creation order, so the fixture reports it. If the sign-in
    // windows are A, B, C and the main one is M, the order C, M, B, A makes A the expected winner.
    const auto& order = open.enumerationOrder();
    ASSERT_EQ(order.size(), 4u);
    std::string lastSignIn;
    for (const auto& handle : order)
        if (handle != open.handle(3))
            lastSignIn = handle;

    const auto records = foundRecords(paneprobe({"--any"}));
    EXPECT_EQ(records.before["hwnd"], lastSignIn);
    EXPECT_EQ(records.before["role"], "auth");
}

TEST_F(PaneprobeTest, WaitAnnouncesTheSearchLimitOfTheTarget) {
    // All three windows exist before any search starts, so these cases check the announced limit
    // and the match without waiting the limit out.
    OpenWindows open(*session, {kSignIn, kSteamSignIn, kMain});
    struct Case {
        std::vector<std::string> options;
        unsigned seconds;
        size_t window;
        std::string role;
    };
    const std::vector<Case> cases = {
        {{"--steam-login", "--wait"}, 60, 1, "steam-login"},
        {{"--wait"}, 180, 0, "auth"},
        {{"--main", "--wait"}, 180, 2, "main"},
        // The limit follows the target class while --any decides the match.
        {{"--any", "--steam-login", "--wait"}, 60, 2, "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front());
        const auto records = foundRecords(paneprobe(c.options), c.seconds);
        EXPECT_EQ(records.before["hwnd"], open.handle(c.window));
        EXPECT_EQ(records.after["role"], c.role);
    }
}

TEST_F(PaneprobeTest, ReportsTheWindowBeforeAndAfterAndWhatItDid) {
    // Each window 400 x 300 at (40, 30); the display's work area is 1280 x 1024.
    OpenWindows open(*session, {hidden(kSignIn), kMain});

    // This run targets the main window and leaves the sign-in window alone, which is therefore
    // still hidden when the second run looks at it.
    const auto plain = foundRecords(paneprobe({"--main"}));
    EXPECT_EQ(plain.before["visible"], true);
    EXPECT_EQ(plain.before["rect"], json::parse(R"({"left":40,"top":30,"right":440,"bottom":330})"));
    EXPECT_EQ(plain.after["rect"], plain.before["rect"]);
    EXPECT_EQ(plain.operations["cycle_requested"], false);
    EXPECT_EQ(plain.operations["center_requested"], false);
    EXPECT_EQ(plain.operations["centered"], false);
    EXPECT_EQ(plain.operations["cycle_hide_previous_visible"], false);
    EXPECT_EQ(plain.operations["hold_ms"], 0);

    // Without a target option the hidden sign-in window at index 0 is chosen, and the cycle leaves
    // it visible.
    const auto moved = foundRecords(paneprobe({"--cycle", "--center"}));
    EXPECT_EQ(moved.before["hwnd"], open.handle(0));
    EXPECT_EQ(moved.before["visible"], false);
    EXPECT_EQ(moved.after["visible"], true);
    EXPECT_EQ(moved.operations["cycle_requested"], true);
    EXPECT_EQ(moved.operations["center_requested"], true);
    EXPECT_EQ(moved.operations["centered"], true);
    EXPECT_EQ(moved.operations["hold_ms"], 0);
    // Centred in the work area: left is (1280 - 400) / 2 = 440 and top is (1024 - 300) / 2 = 362.
    // Adding the unchanged size of 400 x 300 gives right 840 and bottom 662.
    EXPECT_EQ(moved.after["rect"], json::parse(R"({"left":440,"top":362,"right":840,"bottom":662})"));
}

TEST_F(PaneprobeTest, RefusesUnknownArgumentsAndReportsAbsence) {
    const std::string usageTail = " [--main|--any|--steam-login] [--wait] [--center] [--cycle] [--hold]\n";
    // Options are case-sensitive, and one argument holding two options separated by a space is not
    // split.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"},
        {"--Main"},
        {"--main --wait"},
        {"--main", "--wait", "--center", "-x"}, // the options before change nothing
    };
    for (const auto& options : refused) {
        SCOPED_TRACE(options.back());
        const auto run = paneprobe(options);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "usage: " + windowsPath(programPath("paneprobe.exe")) + usageTail);
    }

    // No fixture windows are open here, so each way of choosing a target must end in the same
    // message and status 2, distinct from 64 for bad arguments.
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"--main"}, {"--steam-login"}, {"--any"}}) {
        SCOPED_TRACE(options.empty() ? "no options" : options.front());
        const auto run = paneprobe(options);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kNotFound);
        // 38 characters of JSON and one line feed; a line end of carriage return and line feed
        // would make it 40.
        EXPECT_EQ(run.err.size(), 39u);
    }
}

} // namespace
} // namespace kw::test::windows
