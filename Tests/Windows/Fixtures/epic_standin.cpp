// Stands in for the programs Epic's installer lays down, one program that picks its role by the
// name it runs under:
//   EpicGamesLauncher.exe            appends its command line and WINEDLLOVERRIDES, WINEDEBUG, the
//                                    DXMT route's and log's variables and, last, DXVK_LOG_LEVEL to
//                                    C:\epic-launcher-log.txt, then keeps a hidden top-level window
//                                    until it is asked to close (taskkill without /F posts WM_CLOSE
//                                    to the windows of the process)
//   EpicGamesUpdater.exe             "queryinstallation" exits 0 once "install" ran (a marker file
//                                    beside it), else 1; "install" writes the marker
//   EpicOnlineServicesInstaller.exe  writes the three files of Epic Online Services
// C:\epic-standin-fail.txt, when present, switches every role to its failure path: the updater's
// install exits 7 and the services installer writes nothing.
#include "append_log.h"

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;
wchar_t g_self[kPath];

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

void touch(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

void log_variable(const wchar_t* name) {
    static wchar_t line[kPath];
    const wchar_t* value = _wgetenv(name);
    _snwprintf(line, kPath - 1, L"%ls=%ls", name, value ? value : L"(unset)");
    append_utf8(L"C:\\epic-launcher-log.txt", line);
}

// The folder of this program, with a trailing backslash.
void own_folder(wchar_t* out) {
    wcscpy(out, g_self);
    wchar_t* slash = wcsrchr(out, L'\\');
    if (slash)
        slash[1] = 0;
}

LRESULT CALLBACK launcher_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int run_launcher_window() {
    WNDCLASSW type = {};
    type.lpfnWndProc = launcher_window;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"EpicStandinLauncher";
    RegisterClassW(&type);
    if (!CreateWindowExW(0, type.lpszClassName, L"Epic Games Launcher", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                         nullptr, type.hInstance, nullptr)) {
        for (;;)
            Sleep(1000);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    GetModuleFileNameW(nullptr, g_self, kPath);
    const wchar_t* name = wcsrchr(g_self, L'\\');
    name = name ? name + 1 : g_self;
    const bool fail = exists(L"C:\\epic-standin-fail.txt");

    if (_wcsicmp(name, L"EpicGamesLauncher.exe") == 0) {
        append_utf8(L"C:\\epic-launcher-log.txt", GetCommandLineW());
        log_variable(L"WINEDLLOVERRIDES");
        log_variable(L"WINEDEBUG");
        log_variable(L"HALVORN_DXMT_DLL_PATH");
        log_variable(L"HALVORN_DXMT_EXES");
        log_variable(L"DXMT_LOG_LEVEL");
        log_variable(L"DXMT_LOG_PATH");
        log_variable(L"DXVK_LOG_LEVEL");
        return run_launcher_window();
    }
    if (_wcsicmp(name, L"EpicGamesUpdater.exe") == 0) {
        static wchar_t marker[kPath];
        own_folder(marker);
        wcscat(marker, L"updater-service-registered");
        if (argc > 1 && _wcsicmp(argv[1], L"queryinstallation") == 0)
            return exists(marker) ? 0 : 1;
        if (argc > 1 && _wcsicmp(argv[1], L"install") == 0) {
            if (fail)
                return 7;
            touch(marker);
            return 0;
        }
        return 2;
    }
    if (_wcsicmp(name, L"EpicOnlineServicesInstaller.exe") == 0) {
        if (fail)
            return 0;
        const wchar_t* root = L"C:\\Program Files (x86)\\Epic Games\\Epic Online Services";
        CreateDirectoryW(L"C:\\Program Files (x86)\\Epic Games", nullptr);
        CreateDirectoryW(root, nullptr);
        static wchar_t path[kPath];
        _snwprintf(path, kPath - 1, L"%ls\\service", root);
        CreateDirectoryW(path, nullptr);
        _snwprintf(path, kPath - 1, L"%ls\\.egstore", root);
        CreateDirectoryW(path, nullptr);
        _snwprintf(path, kPath - 1, L"%ls\\EpicOnlineServicesUserHelper.exe", root);
        touch(path);
        _snwprintf(path, kPath - 1, L"%ls\\service\\EpicOnlineServicesHost.exe", root);
        touch(path);
        _snwprintf(path, kPath - 1, L"%ls\\.egstore\\service.manifest", root);
        touch(path);
        return 0;
    }
    return 3;
}
