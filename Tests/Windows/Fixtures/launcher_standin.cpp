// Stands in for the official installers of the launcher vendors (Epic inside an MSI, Rockstar,
// GOG, Ubisoft, EA, Battle.net) in Wine tests. What it does is read from a marker line the test
// writes into the padding of the program file before signing it:
//
//   KWSTANDIN kind=<kind id> exit=<code> [wait] [window]
//
// It appends its command line and WINE_SIMULATE_WRITECOPY to C:\standin-log.txt, copies itself
// to the kind's client paths (both Epic builds), registers itself and five games through the
// registry API (uninstall key, and the kind's own key where it has one), then exits with the
// code, or with "wait" sleeps until it is killed. C:\standin-exit.txt, when present, holds an
// exit code that replaces the marker's (a retry that must succeed). With "window", a copy started
// under one of the kind's client names is the client instead: it logs "client" and shows a window
// titled by the vendor (the name the installer registers) until the window is closed, then exits 0.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;
wchar_t g_self[kPath];

struct Marker {
    char kind[32] = "custom";
    int exitCode = 0;
    bool wait = false;
    bool window = false;
};

void append_log(const wchar_t* text) {
    HANDLE file = CreateFileW(L"C:\\standin-log.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    char* bytes = (char*)calloc((size_t)(size > 0 ? size : 1), 1);
    if (bytes && size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes, (DWORD)(size - 1), &written, nullptr);
        WriteFile(file, "\r\n", 2, &written, nullptr);
    }
    free(bytes);
    CloseHandle(file);
}

// The marker from this program's own file.
Marker read_marker() {
    Marker marker;
    HANDLE file = CreateFileW(g_self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return marker;
    const DWORD size = GetFileSize(file, nullptr);
    char* bytes = (char*)calloc((size_t)size + 1, 1);
    DWORD read = 0;
    if (bytes && ReadFile(file, bytes, size, &read, nullptr)) {
        const char tag[] = "KWSTANDIN ";
        for (DWORD i = 0; i + sizeof tag < read; ++i) {
            if (memcmp(bytes + i, tag, sizeof tag - 1) != 0)
                continue;
            const char* line = bytes + i + sizeof tag - 1;
            sscanf(line, "kind=%31s exit=%d", marker.kind, &marker.exitCode);
            marker.wait = strstr(line, " wait") != nullptr;
            marker.window = strstr(line, " window") != nullptr;
            break;
        }
    }
    free(bytes);
    CloseHandle(file);
    FILE* replacement = _wfopen(L"C:\\standin-exit.txt", L"r");
    if (replacement) {
        int code = 0;
        if (fscanf(replacement, "%d", &code) == 1)
            marker.exitCode = code;
        fclose(replacement);
    }
    return marker;
}

void make_folders(const wchar_t* path) {
    wchar_t partial[kPath];
    wcsncpy(partial, path, kPath - 1);
    partial[kPath - 1] = 0;
    for (wchar_t* p = partial + 3; *p; ++p) {
        if (*p != L'\\')
            continue;
        *p = 0;
        CreateDirectoryW(partial, nullptr);
        *p = L'\\';
    }
    CreateDirectoryW(partial, nullptr);
}

void copy_self(const wchar_t* folder, const wchar_t* relative) {
    wchar_t target[kPath];
    _snwprintf(target, kPath - 1, L"%ls\\%ls", folder, relative);
    target[kPath - 1] = 0;
    wchar_t* slash = wcsrchr(target, L'\\');
    *slash = 0;
    make_folders(target);
    *slash = L'\\';
    CopyFileW(g_self, target, FALSE);
}

void set_string(HKEY key, const wchar_t* name, const wchar_t* value, DWORD type = REG_SZ) {
    RegSetValueExW(key, name, 0, type, (const BYTE*)value, (DWORD)((wcslen(value) + 1) * sizeof(wchar_t)));
}

// One uninstall entry (and an own-key entry when `own` is given); the folder gets a file.
void register_game(const wchar_t* own, const wchar_t* id, const wchar_t* title, const wchar_t* folder,
                   DWORD folderType = REG_SZ, bool component = false) {
    if (folder[0] == L'C') {
        make_folders(folder);
        wchar_t file[kPath];
        _snwprintf(file, kPath - 1, L"%ls\\game.exe", folder);
        file[kPath - 1] = 0;
        CopyFileW(g_self, file, FALSE);
    }
    wchar_t path[512];
    _snwprintf(path, 511, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%ls", id);
    path[511] = 0;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        set_string(key, L"DisplayName", title);
        set_string(key, L"InstallLocation", folder, folderType);
        if (component) {
            const DWORD one = 1;
            RegSetValueExW(key, L"SystemComponent", 0, REG_DWORD, (const BYTE*)&one, sizeof one);
        }
        RegCloseKey(key);
    }
    if (!own || component)
        return;
    _snwprintf(path, 511, L"%ls\\%ls", own, id);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        set_string(key, L"path", folder, folderType);
        set_string(key, L"gameName", title);
        RegCloseKey(key);
    }
}

// The vendor's name for a kind, as its uninstall entry and its client's window carry it.
const wchar_t* vendor_of(const char* kind) {
    if (strcmp(kind, "epic") == 0)
        return L"Epic Games Launcher";
    if (strcmp(kind, "rockstar") == 0)
        return L"Rockstar Games Launcher";
    if (strcmp(kind, "gog") == 0)
        return L"GOG GALAXY";
    if (strcmp(kind, "ubisoft") == 0)
        return L"Ubisoft Connect";
    if (strcmp(kind, "ea") == 0)
        return L"EA app";
    if (strcmp(kind, "battlenet") == 0)
        return L"Battle.net";
    return L"Custom";
}

// Whether this copy runs under one of the names the installer gives its client copies.
bool runs_as_client() {
    const wchar_t* name = wcsrchr(g_self, L'\\');
    name = name ? name + 1 : g_self;
    static const wchar_t* const clients[] = {L"EpicGamesLauncher.exe",   L"Launcher.exe",       L"GalaxyClient.exe",
                                             L"upc.exe",                 L"UbisoftConnect.exe", L"EADesktop.exe",
                                             L"Battle.net Launcher.exe", L"Battle.net.exe"};
    for (const wchar_t* client : clients) {
        if (_wcsicmp(name, client) == 0)
            return true;
    }
    return false;
}

LRESULT CALLBACK client_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int run_client_window(const wchar_t* title) {
    WNDCLASSW type = {};
    type.lpfnWndProc = client_window;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KwLauncherStandInClient";
    RegisterClassW(&type);
    HWND window = CreateWindowExW(0, type.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 240,
                                  nullptr, nullptr, type.hInstance, nullptr);
    if (!window)
        return 4;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int wmain(int, wchar_t**) {
    GetModuleFileNameW(nullptr, g_self, kPath);
    const Marker marker = read_marker();

    wchar_t line[kPath + 256];
    _snwprintf(line, kPath + 255, L"args=%ls", GetCommandLineW());
    line[kPath + 255] = 0;
    append_log(line);
    if (marker.window && runs_as_client()) {
        append_log(L"client");
        return run_client_window(vendor_of(marker.kind));
    }
    wchar_t writecopy[64] = L"";
    GetEnvironmentVariableW(L"WINE_SIMULATE_WRITECOPY", writecopy, 64);
    _snwprintf(line, kPath + 255, L"WINE_SIMULATE_WRITECOPY=%ls", writecopy);
    append_log(line);

    const wchar_t* programs = L"C:\\Program Files (x86)";
    const wchar_t* own = nullptr;
    const wchar_t* vendor = L"Custom";
    if (strcmp(marker.kind, "epic") == 0) {
        copy_self(L"C:\\Program Files (x86)\\Epic Games\\Launcher", L"Portal\\Binaries\\Win32\\EpicGamesLauncher.exe");
        copy_self(L"C:\\Program Files (x86)\\Epic Games\\Launcher", L"Portal\\Binaries\\Win64\\EpicGamesLauncher.exe");
        vendor = L"Epic Games Launcher";
    } else if (strcmp(marker.kind, "rockstar") == 0) {
        copy_self(L"C:\\Program Files", L"Rockstar Games\\Launcher\\Launcher.exe");
        own = L"Software\\Rockstar Games";
        vendor = L"Rockstar Games Launcher";
    } else if (strcmp(marker.kind, "gog") == 0) {
        copy_self(programs, L"GOG Galaxy\\GalaxyClient.exe");
        own = L"Software\\GOG.com\\Games";
        vendor = L"GOG GALAXY";
    } else if (strcmp(marker.kind, "ubisoft") == 0) {
        copy_self(programs, L"Ubisoft\\Ubisoft Game Launcher\\upc.exe");
        copy_self(programs, L"Ubisoft\\Ubisoft Game Launcher\\UbisoftConnect.exe");
        own = L"Software\\Ubisoft\\Launcher\\Installs";
        vendor = L"Ubisoft Connect";
    } else if (strcmp(marker.kind, "ea") == 0) {
        copy_self(L"C:\\Program Files", L"Electronic Arts\\EA Desktop\\EA Desktop\\EADesktop.exe");
        own = L"Software\\Electronic Arts";
        vendor = L"EA app";
    } else if (strcmp(marker.kind, "battlenet") == 0) {
        copy_self(programs, L"Battle.net\\Battle.net Launcher.exe");
        copy_self(programs, L"Battle.net\\Battle.net.exe");
        vendor = L"Battle.net";
    }

    register_game(nullptr, L"Vendor", vendor, L"C:\\Program Files (x86)\\Vendor");
    // The title is not ASCII; the folder is, since Wine without a UTF-8 locale cannot name one that is not.
    register_game(own, L"Cafe", L"Pok\u00e9mon Caf\u00e9", L"C:\\Games\\Cafe");
    register_game(own, L"Expanded", L"Expanded Game", L"C:\\Games\\Expanded", REG_EXPAND_SZ);
    register_game(own, L"Elsewhere", L"Elsewhere Game", L"D:\\Games\\Elsewhere");
    register_game(own, L"Component", L"Hidden Component", L"C:\\Games\\Component", REG_SZ, true);
    register_game(own, L"Runtime", L"Microsoft Visual C++ 2015-2022 Redistributable (x64)", L"C:\\Games\\Runtime");

    if (marker.wait) {
        append_log(L"waiting");
        for (;;)
            Sleep(1000);
    }
    append_log(L"done");
    return marker.exitCode;
}
