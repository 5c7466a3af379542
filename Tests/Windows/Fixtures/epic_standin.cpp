// Stands in for the publishers' client programs and for the programs Epic's installer lays down:
// one program that picks its role by the name it runs under.
//
//   a client name               EpicGamesLauncher.exe, Battle.net.exe, Battle.net Launcher.exe,
//                               GalaxyClient.exe, UbisoftConnect.exe, upc.exe, EADesktop.exe and
//                               Rockstar's Launcher.exe. Appends its command line, "folder=" and
//                               its current folder, then WINE_SIMULATE_WRITECOPY, WINEDLLOVERRIDES,
//                               WINEDEBUG, the DXMT route's and log's variables and, last,
//                               DXVK_LOG_LEVEL to its log (C:\epic-launcher-log.txt
//                               for Epic's, C:\client-log.txt for the others), then takes the named
//                               mutex KwStandInClient:
//       found                   a client already runs in this Wine session: logs "mutex=found",
//                               hands the game request of its command line (if any) to it and
//                               exits 0.
//       created                 logs "mutex=created". With C:\client-child.txt present it starts a
//                               copy of itself with --standin-child (which logs "child=running" and
//                               sleeps until killed), logs "child=started" and exits 0: the child
//                               outlives it. Otherwise it starts the game its own request names,
//                               then keeps a hidden top-level window until it is asked to close
//                               (taskkill without /F posts WM_CLOSE to the windows of the process),
//                               starting the games that later starts hand over.
//     A game request is Epic's "com.epicgames.launcher://apps/<path>?action=launch…" (a folder is
//     looked up in Epic's manifests for its LaunchExecutable) or Battle.net's "--exec=launch Pro"
//     (Overwatch where its installer puts it). Each game started is logged as "game=<path>", a
//     request that names none as "game-missing=<request>".
//     An install request is Epic's "com.epicgames.launcher://apps/<namespace>%3A<catalog>%3A<app>
//     ?action=installer", handed to a running client like a game request. When C:\epic-standin-
//     install.txt has a line "<app> <INTERVAL-MS> <NAME>", a copy of the program started with
//     --standin-download downloads it as Epic shows it and ends: it writes the installed-game
//     record <app>.item in Epic's manifests folder (AppName <app>, DisplayName NAME,
//     InstallLocation C:\Program Files\Epic Games\NAME, bIsIncompleteInstall true), waits
//     INTERVAL-MS, makes the install folder and writes the record again complete. Logged as
//     "install=<app>", then "installed=<app>"; a request without a line as "install-unknown=<request>".
//   EpicGamesUpdater.exe        "queryinstallation" exits 0 once "install" ran (a marker file
//                               beside it), else 1; "install" writes the marker and registers a
//                               Windows service "EpicGamesUpdater" whose ImagePath is the quoted
//                               updater followed by " service" (Wine saves it in system.reg)
//   EpicOnlineServicesInstaller.exe  writes the three files of Epic Online Services
// C:\epic-standin-fail.txt, when present, switches the Epic installer roles to their failure path:
// the updater's install exits 7 and the services installer writes nothing.
#include "append_log.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;
const wchar_t kClientMutex[] = L"KwStandInClient";
const wchar_t kRequests[] = L"C:\\client-requests";
const UINT_PTR kRequestTimer = 1;
wchar_t g_self[kPath];
const wchar_t* g_log = L"C:\\client-log.txt";

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool is_folder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void touch(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

void log_line(const wchar_t* format, const wchar_t* value) {
    static wchar_t line[kPath + 64];
    _snwprintf(line, kPath + 63, format, value);
    line[kPath + 63] = 0;
    append_utf8(g_log, line);
}

void log_variable(const wchar_t* name) {
    static wchar_t line[kPath];
    const wchar_t* value = _wgetenv(name);
    _snwprintf(line, kPath - 1, L"%ls=%ls", name, value ? value : L"(unset)");
    line[kPath - 1] = 0;
    append_utf8(g_log, line);
}

// The folder of this program, with a trailing backslash.
void own_folder(wchar_t* out) {
    wcscpy(out, g_self);
    wchar_t* slash = wcsrchr(out, L'\\');
    if (slash)
        slash[1] = 0;
}

bool is_client_name(const wchar_t* name) {
    static const wchar_t* const names[] = {L"EpicGamesLauncher.exe", L"Battle.net.exe",     L"Battle.net Launcher.exe",
                                           L"GalaxyClient.exe",      L"UbisoftConnect.exe", L"upc.exe",
                                           L"EADesktop.exe",         L"Launcher.exe"};
    for (const wchar_t* candidate : names)
        if (_wcsicmp(name, candidate) == 0)
            return true;
    return false;
}

// --- Game requests -------------------------------------------------------------------------------

void to_backslashes(wchar_t* path) {
    for (; *path; ++path)
        if (*path == L'/')
            *path = L'\\';
}

void trim_trailing_slashes(wchar_t* path) {
    size_t length = wcslen(path);
    while (length > 3 && path[length - 1] == L'\\')
        path[--length] = 0;
}

int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Percent-decodes [begin, end) as UTF-8 into `out` (kPath characters).
void percent_decoded(const wchar_t* begin, const wchar_t* end, wchar_t* out) {
    static char bytes[kPath];
    size_t count = 0;
    for (const wchar_t* p = begin; p < end && count + 1 < kPath; ++p) {
        if (*p == L'%' && p + 2 < end && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            bytes[count++] = (char)(hex_value(p[1]) * 16 + hex_value(p[2]));
            p += 2;
        } else {
            bytes[count++] = (char)*p;
        }
    }
    bytes[count] = 0;
    if (!MultiByteToWideChar(CP_UTF8, 0, bytes, -1, out, (int)kPath))
        out[0] = 0;
}

// The string value of "key" in a small JSON text, with \\ and \/ unescaped; false when absent.
bool json_string(const char* text, const char* key, wchar_t* out) {
    char quoted[64];
    snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* at = strstr(text, quoted);
    if (!at)
        return false;
    at = strchr(at + strlen(quoted), '"');
    if (!at)
        return false;
    static char value[kPath];
    size_t count = 0;
    for (++at; *at && *at != '"' && count + 1 < kPath; ++at) {
        if (*at == '\\' && at[1])
            ++at;
        value[count++] = *at;
    }
    value[count] = 0;
    return MultiByteToWideChar(CP_UTF8, 0, value, -1, out, (int)kPath) > 0;
}

// The launch executable of the Epic manifest whose install folder is `folder`; false when none.
bool epic_manifest_executable(const wchar_t* folder, wchar_t* out) {
    const wchar_t* manifests = L"C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests";
    static wchar_t pattern[kPath], path[kPath], location[kPath], launch[kPath];
    _snwprintf(pattern, kPath - 1, L"%ls\\*.item", manifests);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool matched = false;
    do {
        _snwprintf(path, kPath - 1, L"%ls\\%ls", manifests, found.cFileName);
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        const DWORD size = GetFileSize(file, nullptr);
        char* bytes = (char*)calloc((size_t)size + 1, 1);
        DWORD read = 0;
        if (bytes && ReadFile(file, bytes, size, &read, nullptr) && json_string(bytes, "InstallLocation", location) &&
            json_string(bytes, "LaunchExecutable", launch)) {
            to_backslashes(location);
            trim_trailing_slashes(location);
            to_backslashes(launch);
            if (_wcsicmp(location, folder) == 0) {
                _snwprintf(out, kPath - 1, L"%ls\\%ls", location, launch);
                out[kPath - 1] = 0;
                matched = true;
            }
        }
        free(bytes);
        CloseHandle(file);
    } while (!matched && FindNextFileW(search, &found));
    FindClose(search);
    return matched;
}

// The app id of an Epic install request, in `out`; false when the argument is none.
bool requested_install(const wchar_t* argument, wchar_t* out) {
    const wchar_t epic[] = L"com.epicgames.launcher://apps/";
    const size_t epicLength = wcslen(epic);
    if (_wcsnicmp(argument, epic, epicLength) != 0 || !wcsstr(argument, L"action=installer"))
        return false;
    const wchar_t* begin = argument + epicLength;
    const wchar_t* end = wcschr(begin, L'?');
    if (!end)
        end = begin + wcslen(begin);
    // The app id follows the last "%3A" (an encoded ":").
    const wchar_t* app = begin;
    for (const wchar_t* p = begin; p + 3 <= end; ++p)
        if (p[0] == L'%' && p[1] == L'3' && (p[2] == L'A' || p[2] == L'a'))
            app = p + 3;
    const size_t length = (size_t)(end - app);
    if (length == 0 || length >= 256)
        return false;
    wmemcpy(out, app, length);
    out[length] = 0;
    return true;
}

// The game a request names, in `out`; false when the argument is no game request.
bool requested_game(const wchar_t* argument, wchar_t* out) {
    const wchar_t epic[] = L"com.epicgames.launcher://apps/";
    const size_t epicLength = wcslen(epic);
    if (_wcsnicmp(argument, epic, epicLength) == 0 && wcsstr(argument, L"action=launch")) {
        const wchar_t* begin = argument + epicLength;
        const wchar_t* end = wcschr(begin, L'?');
        if (!end)
            end = begin + wcslen(begin);
        static wchar_t path[kPath];
        percent_decoded(begin, end, path);
        to_backslashes(path);
        trim_trailing_slashes(path);
        if (!is_folder(path) || !epic_manifest_executable(path, out))
            wcscpy(out, path);
        return true;
    }
    const wchar_t battleNet[] = L"--exec=launch ";
    if (_wcsnicmp(argument, battleNet, wcslen(battleNet)) == 0) {
        if (_wcsicmp(argument + wcslen(battleNet), L"Pro") != 0) {
            wcscpy(out, argument);
            return true;
        }
        const wchar_t* places[] = {L"C:\\Program Files (x86)\\Overwatch\\_retail_\\Overwatch.exe",
                                   L"C:\\Program Files (x86)\\Overwatch\\Overwatch.exe"};
        wcscpy(out, places[0]);
        for (const wchar_t* place : places)
            if (exists(place)) {
                wcscpy(out, place);
                break;
            }
        return true;
    }
    return false;
}

// The line "<app> <INTERVAL-MS> <NAME>" of C:\epic-standin-install.txt for `app`; false when none.
bool install_line(const wchar_t* app, DWORD* interval, wchar_t* name) {
    HANDLE file = CreateFileW(L"C:\\epic-standin-install.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    static char bytes[kPath];
    static wchar_t text[kPath];
    DWORD read = 0;
    ReadFile(file, bytes, kPath - 1, &read, nullptr);
    CloseHandle(file);
    bytes[read] = 0;
    if (MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text, (int)kPath) <= 0)
        return false;
    const size_t appLength = wcslen(app);
    for (wchar_t* line = text; line && *line;) {
        wchar_t* next = wcschr(line, L'\n');
        if (next)
            *next++ = 0;
        size_t length = wcslen(line);
        while (length > 0 && (line[length - 1] == L'\r' || line[length - 1] == L' '))
            line[--length] = 0;
        if (_wcsnicmp(line, app, appLength) == 0 && line[appLength] == L' ') {
            wchar_t* rest = nullptr;
            *interval = (DWORD)wcstoul(line + appLength + 1, &rest, 10);
            while (rest && *rest == L' ')
                ++rest;
            if (rest && *rest) {
                wcscpy(name, rest);
                return true;
            }
        }
        line = next;
    }
    return false;
}

// `text` as the inside of a JSON string.
void json_escaped(const wchar_t* text, wchar_t* out) {
    size_t count = 0;
    for (; *text && count + 3 < kPath; ++text) {
        if (*text == L'\\' || *text == L'"')
            out[count++] = L'\\';
        out[count++] = *text;
    }
    out[count] = 0;
}

// Writes Epic's installed-game record of `app` whole: the reader never sees half of it.
void write_install_record(const wchar_t* app, const wchar_t* name, const wchar_t* location, bool incomplete) {
    const wchar_t* folders[] = {L"C:\\ProgramData", L"C:\\ProgramData\\Epic", L"C:\\ProgramData\\Epic\\EpicGamesLauncher",
                                L"C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data",
                                L"C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests"};
    for (const wchar_t* folder : folders)
        CreateDirectoryW(folder, nullptr);
    static wchar_t escapedName[kPath], escapedLocation[kPath], record[kPath], partial[kPath], done[kPath];
    json_escaped(name, escapedName);
    json_escaped(location, escapedLocation);
    _snwprintf(record, kPath - 1,
               L"{\"AppName\": \"%ls\", \"DisplayName\": \"%ls\", \"InstallLocation\": \"%ls\", "
               L"\"bIsIncompleteInstall\": %ls}",
               app, escapedName, escapedLocation, incomplete ? L"true" : L"false");
    record[kPath - 1] = 0;
    _snwprintf(partial, kPath - 1, L"%ls\\%ls.partial", folders[4], app);
    _snwprintf(done, kPath - 1, L"%ls\\%ls.item", folders[4], app);
    DeleteFileW(partial);
    append_utf8(partial, record);
    MoveFileExW(partial, done, MOVEFILE_REPLACE_EXISTING);
}

// The --standin-download copy: the whole download of one install request.
int run_download(const wchar_t* app) {
    static wchar_t name[kPath], location[kPath];
    DWORD interval = 0;
    if (!install_line(app, &interval, name))
        return 4;
    const wchar_t root[] = L"C:\\Program Files\\Epic Games";
    _snwprintf(location, kPath - 1, L"%ls\\%ls", root, name);
    location[kPath - 1] = 0;
    write_install_record(app, name, location, true);
    Sleep(interval);
    CreateDirectoryW(root, nullptr);
    CreateDirectoryW(location, nullptr);
    write_install_record(app, name, location, false);
    log_line(L"installed=%ls", app);
    return 0;
}

// Starts the download of an install request in a copy of this program; logs what it did.
void start_install(const wchar_t* argument, const wchar_t* app) {
    static wchar_t name[kPath], command[kPath + 64];
    DWORD interval = 0;
    if (!install_line(app, &interval, name)) {
        log_line(L"install-unknown=%ls", argument);
        return;
    }
    _snwprintf(command, kPath + 63, L"\"%ls\" --standin-download %ls", g_self, app);
    command[kPath + 63] = 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(g_self, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        log_line(L"install-unknown=%ls", argument);
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    log_line(L"install=%ls", app);
}

// Starts the game one request argument names, or the download an install request asks for;
// logs what it started.
void serve_request(const wchar_t* argument) {
    static wchar_t game[kPath], folder[kPath], command[kPath + 2];
    if (requested_install(argument, game)) {
        start_install(argument, game);
        return;
    }
    if (!requested_game(argument, game))
        return;
    if (!exists(game) || is_folder(game)) {
        log_line(L"game-missing=%ls", argument);
        return;
    }
    wcscpy(folder, game);
    if (wchar_t* slash = wcsrchr(folder, L'\\'))
        *slash = 0;
    _snwprintf(command, kPath + 1, L"\"%ls\"", game);
    command[kPath + 1] = 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(game, command, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        log_line(L"game=%ls", game);
    } else {
        log_line(L"game-missing=%ls", argument);
    }
}

// A later start's request, dropped as a file that the running client picks up.
void hand_over(int argc, wchar_t** argv) {
    static wchar_t game[kPath], partial[kPath], done[kPath];
    CreateDirectoryW(kRequests, nullptr);
    for (int i = 1; i < argc; ++i) {
        if (!requested_game(argv[i], game) && !requested_install(argv[i], game))
            continue;
        _snwprintf(partial, kPath - 1, L"%ls\\%lu-%d.partial", kRequests, GetCurrentProcessId(), i);
        _snwprintf(done, kPath - 1, L"%ls\\%lu-%d.request", kRequests, GetCurrentProcessId(), i);
        DeleteFileW(partial);
        append_utf8(partial, argv[i]);
        MoveFileW(partial, done);
    }
}

// Starts the games of the requests handed over since the last look.
void serve_handed_over() {
    static wchar_t pattern[kPath], path[kPath], argument[kPath];
    static char bytes[kPath];
    _snwprintf(pattern, kPath - 1, L"%ls\\*.request", kRequests);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        _snwprintf(path, kPath - 1, L"%ls\\%ls", kRequests, found.cFileName);
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        DWORD read = 0;
        ReadFile(file, bytes, kPath - 1, &read, nullptr);
        CloseHandle(file);
        DeleteFileW(path);
        while (read > 0 && (bytes[read - 1] == '\n' || bytes[read - 1] == '\r'))
            --read;
        bytes[read] = 0;
        if (MultiByteToWideChar(CP_UTF8, 0, bytes, -1, argument, (int)kPath) > 0)
            serve_request(argument);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

LRESULT CALLBACK client_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER && wparam == kRequestTimer) {
        serve_handed_over();
        return 0;
    }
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

int run_client_window() {
    WNDCLASSW type = {};
    type.lpfnWndProc = client_window;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KwStandInClient";
    RegisterClassW(&type);
    HWND window = CreateWindowExW(0, type.lpszClassName, L"Stand-in client", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, type.hInstance, nullptr);
    if (!window) {
        for (;;) {
            serve_handed_over();
            Sleep(200);
        }
    }
    SetTimer(window, kRequestTimer, 200, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int start_outliving_child() {
    static wchar_t command[kPath + 32];
    _snwprintf(command, kPath + 31, L"\"%ls\" --standin-child", g_self);
    command[kPath + 31] = 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(g_self, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 5;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    append_utf8(g_log, L"child=started");
    return 0;
}

// The updater's Windows service, as a registration leaves it; one already there is kept.
void register_updater_service() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        return;
    static wchar_t command[kPath + 16];
    _snwprintf(command, kPath + 15, L"\"%ls\" service", g_self);
    command[kPath + 15] = 0;
    SC_HANDLE service = CreateServiceW(manager, L"EpicGamesUpdater", L"Epic Games Updater", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

int run_client(int argc, wchar_t** argv, bool epic) {
    if (epic)
        g_log = L"C:\\epic-launcher-log.txt";
    if (argc > 1 && wcscmp(argv[1], L"--standin-child") == 0) {
        append_utf8(g_log, L"child=running");
        for (;;)
            Sleep(1000);
    }
    if (argc > 2 && wcscmp(argv[1], L"--standin-download") == 0)
        return run_download(argv[2]);
    append_utf8(g_log, GetCommandLineW());
    static wchar_t folder[kPath];
    GetCurrentDirectoryW(kPath, folder);
    log_line(L"folder=%ls", folder);
    log_variable(L"WINE_SIMULATE_WRITECOPY");
    log_variable(L"WINEDLLOVERRIDES");
    log_variable(L"WINEDEBUG");
    log_variable(L"HALVORN_DXMT_DLL_PATH");
    log_variable(L"HALVORN_DXMT_EXES");
    log_variable(L"DXMT_LOG_LEVEL");
    log_variable(L"DXMT_LOG_PATH");
    log_variable(L"DXVK_LOG_LEVEL");

    HANDLE mutex = CreateMutexW(nullptr, TRUE, kClientMutex);
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        // Logged before the hand-over, so that the running client's "game=" line comes after it.
        append_utf8(g_log, L"mutex=found");
        hand_over(argc, argv);
        return 0;
    }
    append_utf8(g_log, L"mutex=created");
    if (exists(L"C:\\client-child.txt"))
        return start_outliving_child();
    for (int i = 1; i < argc; ++i)
        serve_request(argv[i]);
    return run_client_window();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    GetModuleFileNameW(nullptr, g_self, kPath);
    const wchar_t* name = wcsrchr(g_self, L'\\');
    name = name ? name + 1 : g_self;
    const bool fail = exists(L"C:\\epic-standin-fail.txt");

    if (is_client_name(name))
        return run_client(argc, argv, _wcsicmp(name, L"EpicGamesLauncher.exe") == 0);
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
            register_updater_service();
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
