// Stands in, in the end-to-end tests, for a vendor's launcher with its installer and a game: one
// program whose part is chosen by where it runs from.
//
// - Ending in the bytes "LANTERN-SLOW-SETUP" (appended after the program; the installation runs
//   its copy of the installer under a name of its own, so the name cannot tell): an installer that
//   never finishes (it waits until it is ended).
// - Anywhere else (the installer a person downloads or chooses): copies itself to
//   C:\Program Files (x86)\Lantern\Lantern.exe and to
//   C:\Program Files (x86)\Lantern\Games\Ember\Ember.exe, registers the launcher under the
//   uninstall key and exits with 0.
// - As Lantern.exe (the launcher): opens a window titled "Lantern Launcher", then starts Ember.exe.
// - As Ember.exe (the game): opens a window titled "Ember Game".
//
// Windows stay until the program is ended, or ten minutes pass, so that a forgotten one never
// lingers.
#include <windows.h>

#include <string.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;
const UINT_PTR kLifetimeTimer = 1;
const UINT kLifetimeMs = 600000;

wchar_t g_self[kPath];

const wchar_t* kFolder = L"C:\\Program Files (x86)\\Lantern";
const wchar_t* kLauncher = L"C:\\Program Files (x86)\\Lantern\\Lantern.exe";
const wchar_t* kGameFolder = L"C:\\Program Files (x86)\\Lantern\\Games\\Ember";
const wchar_t* kGame = L"C:\\Program Files (x86)\\Lantern\\Games\\Ember\\Ember.exe";

// Whether this program's file ends in the slow installer's marker.
bool marked_slow() {
    static const char marker[] = "LANTERN-SLOW-SETUP";
    const DWORD length = sizeof marker - 1;
    HANDLE file = CreateFileW(g_self, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char tail[sizeof marker] = {};
    DWORD read = 0;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(length);
    const bool ok = SetFilePointerEx(file, back, nullptr, FILE_END) && ReadFile(file, tail, length, &read, nullptr) &&
                    read == length && memcmp(tail, marker, length) == 0;
    CloseHandle(file);
    return ok;
}

bool ends_with(const wchar_t* text, const wchar_t* tail) {
    const size_t length = wcslen(text);
    const size_t tailLength = wcslen(tail);
    return length >= tailLength && _wcsicmp(text + length - tailLength, tail) == 0;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER && wparam == kLifetimeTimer) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND open_window(const wchar_t* title) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = window_procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"LanternWindow";
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"LanternWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 40, 480, 320,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window) SetTimer(window, kLifetimeTimer, kLifetimeMs, nullptr);
    return window;
}

int serve_window() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void start_game() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    wchar_t commandLine[kPath];
    _snwprintf(commandLine, kPath - 1, L"\"%ls\"", kGame);
    commandLine[kPath - 1] = 0;
    if (CreateProcessW(kGame, commandLine, nullptr, nullptr, FALSE, 0, nullptr, kGameFolder, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

int install() {
    CreateDirectoryW(kFolder, nullptr);
    CreateDirectoryW(L"C:\\Program Files (x86)\\Lantern\\Games", nullptr);
    CreateDirectoryW(kGameFolder, nullptr);
    if (!CopyFileW(g_self, kLauncher, FALSE) || !CopyFileW(g_self, kGame, FALSE)) return 2;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lantern", 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const wchar_t* name = L"Lantern Launcher";
        RegSetValueExW(key, L"DisplayName", 0, REG_SZ, (const BYTE*)name, (DWORD)((wcslen(name) + 1) * sizeof(wchar_t)));
        RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, (const BYTE*)kFolder,
                       (DWORD)((wcslen(kFolder) + 1) * sizeof(wchar_t)));
        RegSetValueExW(key, L"DisplayIcon", 0, REG_SZ, (const BYTE*)kLauncher,
                       (DWORD)((wcslen(kLauncher) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    GetModuleFileNameW(nullptr, g_self, kPath);
    if (ends_with(g_self, L"\\Lantern.exe")) {
        if (!open_window(L"Lantern Launcher")) return 3;
        start_game();
        return serve_window();
    }
    if (ends_with(g_self, L"\\Ember.exe")) {
        if (!open_window(L"Ember Game")) return 3;
        return serve_window();
    }
    if (marked_slow()) {
        Sleep(kLifetimeMs);
        return 4;
    }
    return install();
}
