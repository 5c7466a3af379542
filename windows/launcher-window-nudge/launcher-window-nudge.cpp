// paneprobe: finds a launcher's sign-in (or main) window, reports its state as JSON lines
// and brings it back on screen: restore, optional re-centring, topmost for a short hold,
// raise, foreground, redraw. Keeps no state and writes no files.
//
// Standard output: the "ready" (with --wait), "before", "operations" and "after" records.
// Standard error: the usage line or the not-found record.
// Exit status: 0 window found, 2 not found, 64 unrecognised argument.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// Command-line options set the file-level class, title and role, search() lets an enumeration
// callback leave its match in target_window, and main then works on that one window. The order is
// fixed: state before, input attach, optional hide, restore, optional centring, topmost and focus,
// pause, topmost off, detach, state after. Once a window is found, failed window calls only show
// up in the records and the exit status stays 0.
const wchar_t kAuthClass[] = L"Rockstar Games Authentication";
const wchar_t kAuthTitle[] = L"Rockstar Games - Sign In";
const wchar_t kMainClass[] = L"Rockstar Games Launcher";
const wchar_t kMainTitle[] = L"Rockstar Games Launcher";
const wchar_t kSteamClass[] = L"SDL_app";
const wchar_t kSteamTitle[] = L"Sign in to Steam";

// These limits bound the polling under --wait; without it a single search decides.
const ULONGLONG kSteamSearchLimitMs = 60000;
const ULONGLONG kSearchLimitMs = 180000;
const DWORD kPollIntervalMs = 250;

// These three are replaced together, so the role in the records fits the pair searched for. With
// --any the callback ignores this class and title, but main still picks the time limit by the
// class.
const wchar_t* target_class = kAuthClass;
const wchar_t* target_title = kAuthTitle;
const char* target_role = "auth";
bool any_visible_rockstar_window = false;
HWND target_window = nullptr;

const char* text(BOOL value) { return value ? "true" : "false"; }

// Returning FALSE ends the enumeration and TRUE asks for the next top-level window, so the first
// exact match wins in the plain mode. The result travels through target_window and target_role.
BOOL CALLBACK find_target(HWND window, LPARAM) {
    wchar_t class_name[256] = {0};
    wchar_t title[512] = {0};
    // If either call fails, its zeroed buffer stays an empty string, which equals none of the
    // names.
    GetClassNameW(window, class_name, 256);
    GetWindowTextW(window, title, 512);

    const bool sign_in = wcscmp(class_name, kAuthClass) == 0 && wcscmp(title, kAuthTitle) == 0;
    const bool main_window = wcscmp(class_name, kMainClass) == 0 && wcscmp(title, kMainTitle) == 0;

    if (!any_visible_rockstar_window) {
        // A hidden window matches too: bringing it back is the point.
        if (wcscmp(class_name, target_class) == 0 && wcscmp(title, target_title) == 0) {
            target_window = window;
            return FALSE;
        }
        return TRUE;
    }

    // Unlike the plain mode, --any skips hidden windows.
    if (!IsWindowVisible(window))
        return TRUE;
    if (main_window) {
        target_window = window;
        target_role = "main";
        return FALSE;
    }
    if (sign_in) {
        // Keep looking: a launcher main window met later is preferred.
        target_window = window;
        // Set here because an earlier option may have left another role. If several sign-in
        // windows are visible and no main window follows, the last one enumerated is kept.
        target_role = "auth";
    }
    return TRUE;
}

void print_state(const char* phase, HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    RECT rect;
    if (!GetWindowRect(window, &rect))
        rect = RECT{0, 0, 0, 0};
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR exstyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // Handle and styles are quoted because JSON has no hexadecimal numbers. The phase and role are
    // fixed literals, so they need no escaping.
    printf("{\"phase\":\"%s\",\"role\":\"%s\",\"hwnd\":\"0x%llx\",\"pid\":%lu,\"visible\":%s,"
           "\"style\":\"0x%llx\",\"exstyle\":\"0x%llx\","
           "\"rect\":{\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld}}\n",
           phase, target_role, (unsigned long long)(ULONG_PTR)window, (unsigned long)pid,
           text(IsWindowVisible(window)), (unsigned long long)style, (unsigned long long)exstyle,
           (long)rect.left, (long)rect.top, (long)rect.right, (long)rect.bottom);
    // Output to a pipe is buffered; flushing lets a reader see the "before" record while the
    // window is still being held.
    fflush(stdout);
}

void search() {
    // Cleared first, so null afterwards means no match. The result of EnumWindows can't tell that,
    // as it is also FALSE when the callback stops on a match.
    target_window = nullptr;
    EnumWindows(find_target, 0);
}

int not_found() {
    fputs("{\"error\":\"requested window not found\"}\n", stderr);
    fflush(stderr);
    return 2;
}

// Moves the window to the middle of the work area; the result is that of the last call made.
BOOL center_window(HWND window) {
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return FALSE;
    RECT work;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        return FALSE;
    // With a work area from 0 to 1920 and a window 800 wide, x is 0 + (1920 - 800) / 2 = 560. A
    // window 2000 wide gets -40 and sticks out equally on both sides. The work area is the primary
    // monitor's, so a window on another monitor moves there.
    const LONG x = work.left + ((work.right - work.left) - (rect.right - rect.left)) / 2;
    const LONG y = work.top + ((work.bottom - work.top) - (rect.bottom - rect.top)) / 2;
    return SetWindowPos(window, nullptr, x, y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
}

} // namespace

int main(int argc, char** argv) {
    // Records end with a bare line feed, whatever the C runtime's text mode would add.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    bool center = false;
    bool cycle = false;
    bool wait = false;
    unsigned long hold_ms = 0;

    // Options combine in any order; of --main and --steam-login, the later one wins.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (strcmp(argument, "--main") == 0) {
            target_class = kMainClass;
            target_title = kMainTitle;
            target_role = "main";
        } else if (strcmp(argument, "--steam-login") == 0) {
            target_class = kSteamClass;
            target_title = kSteamTitle;
            target_role = "steam-login";
        } else if (strcmp(argument, "--any") == 0) {
            any_visible_rockstar_window = true;
        } else if (strcmp(argument, "--center") == 0) {
            center = true;
        } else if (strcmp(argument, "--cycle") == 0) {
            cycle = true;
        } else if (strcmp(argument, "--hold") == 0) {
            hold_ms = 30000;
        } else if (strcmp(argument, "--wait") == 0) {
            wait = true;
        } else {
            fprintf(stderr, "usage: %s [--main|--any|--steam-login] [--wait] [--center] [--cycle] [--hold]\n",
                    argv[0]);
            fflush(stderr);
            return 64;
        }
    }

    const ULONGLONG limit = wcscmp(target_class, kSteamClass) == 0 ? kSteamSearchLimitMs : kSearchLimitMs;
    // The clock starts before the first search, so that search counts towards the limit.
    const ULONGLONG deadline = GetTickCount64() + limit;
    if (wait) {
        printf("{\"phase\":\"ready\",\"wait_seconds\":%lu}\n", (unsigned long)(limit / 1000));
        fflush(stdout);
    }

    search();
    if (!target_window) {
        if (!wait)
            return not_found();
        for (;;) {
            Sleep(kPollIntervalMs);
            // Checked after the sleep and before the next search, so no new search starts once the
            // deadline has passed.
            if (GetTickCount64() >= deadline)
                return not_found();
            search();
            if (target_window)
                break;
        }
    }
    HWND window = target_window;

    print_state("before", window);

    // Foreground changes are refused to threads that do not share input with the
    // foreground; attach to the target's and the foreground's threads for the duration.
    const DWORD target_thread = GetWindowThreadProcessId(window, nullptr);
    HWND foreground = GetForegroundWindow();
    const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD current_thread = GetCurrentThreadId();
    BOOL attached_target = FALSE;
    BOOL attached_foreground = FALSE;
    if (target_thread != 0 && target_thread != current_thread)
        attached_target = AttachThreadInput(current_thread, target_thread, TRUE);
    // The inequality with target_thread avoids attaching twice when the target already has the
    // foreground.
    if (foreground_thread != 0 && foreground_thread != current_thread && foreground_thread != target_thread)
        attached_foreground = AttachThreadInput(current_thread, foreground_thread, TRUE);

    BOOL cycle_hide = FALSE;
    if (cycle) {
        // ShowWindowAsync does not wait for the window's own thread, hence the sleep after it. It
        // returns whether the window was visible before, not whether the call worked.
        cycle_hide = ShowWindowAsync(window, SW_HIDE);
        Sleep(250);
    }
    const BOOL restore = ShowWindowAsync(window, SW_RESTORE);
    Sleep(100);

    const BOOL centered = center ? center_window(window) : FALSE;

    // The no-move and no-size flags make the zero coordinates below ignored, so the window keeps
    // its place and size.
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER;
    const BOOL topmost = SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep);
    const BOOL bring_to_top = BringWindowToTop(window);
    const BOOL set_foreground = SetForegroundWindow(window);
    const BOOL redraw = RedrawWindow(window, nullptr, nullptr,
                                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);

    // A run without --hold still pauses, for 2500 ms with --cycle and 300 ms otherwise, while its
    // record reports hold_ms as 0.
    Sleep(hold_ms != 0 ? 30000 : (cycle ? 2500 : 300));

    // Topmost is a property of the window and would outlast this process, leaving the launcher
    // above other windows.
    const BOOL restore_notopmost = SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);

    // Only attachments that succeeded are undone, and only after the pause, so input stays shared
    // throughout the hold.
    if (attached_foreground)
        AttachThreadInput(current_thread, foreground_thread, FALSE);
    if (attached_target)
        AttachThreadInput(current_thread, target_thread, FALSE);

    printf("{\"phase\":\"operations\",\"cycle_requested\":%s,\"center_requested\":%s,\"centered\":%s,"
           "\"hold_ms\":%lu,\"cycle_hide_previous_visible\":%s,\"show_restore_previous_visible\":%s,"
           "\"topmost\":%s,\"bring_to_top\":%s,\"set_foreground\":%s,\"redraw\":%s,\"restore_notopmost\":%s}\n",
           text(cycle), text(center), text(centered), hold_ms, text(cycle_hide), text(restore), text(topmost),
           text(bring_to_top), text(set_foreground), text(redraw), text(restore_notopmost));
    print_state("after", window);
    return 0;
}
