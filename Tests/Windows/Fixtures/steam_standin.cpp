// Stands in for the Windows Steam client in Wine tests. One program with three roles, chosen by
// the name it runs under:
//
//   SteamSetup*.exe /S      installs itself as <drive_c>/Program Files (x86)/Steam/steam.exe, as
//                           the web helper bin/cef/cef.win64/steamwebhelper.exe (padded past
//                           1,000,000 bytes, the size of a real helper), and makes steamapps/,
//                           config/ and logs/.
//   steamwebhelper*.exe     records its command line in webhelper-args.txt beside itself and
//                           waits until the client ends.
//   anything else           the client:
//     steam.exe [args]            runs the client: writes logs/bootstrap_log.txt, starts the web
//                                 helper, signs in after a delay ("[Logged On" in
//                                 logs/connection_log.txt) and serves the requests below.
//     steam.exe -applaunch ID A…  hands the launch to the running client (a file drop and a
//                                 named event). The client starts the executable that the app
//                                 manifest names under "StandInExecutable" in the app's install
//                                 folder with the arguments A…, and records it in
//                                 logs/gameprocess_log.txt.
//     steam.exe -shutdown         asks the running client to end; it writes "[Logged Off" and exits.
//     steam.exe steam://…         with a client running, hands it the address as Steam does: the
//                                 running client's folder gets the line in standin-requests.txt.
//   Signing in also writes config/loginusers.vdf with the account, as the real client does.
//   An install address (steam://install/ID) whose id has a line "ID STEPS INTERVAL-MS NAME" in
//   standin-install.txt in the Steam folder is then downloaded as Steam shows it: the request's
//   own process writes steamapps/appmanifest_ID.acf downloading (StateFlags 1026, growing
//   BytesDownloaded of STEPS × 1000 bytes, one step each INTERVAL-MS), then installed
//   (StateFlags 4) with the folder steamapps/common/NAME, and ends. Each manifest is written
//   whole (a rename), as Steam's own are. While standin-install-hold.txt is in the Steam folder,
//   the download holds before its manifest write number N (from 0; the installed one is STEPS)
//   until the file names a number above N or is gone, or two minutes pass: a test lets the
//   download on only once it has seen what the step before shows.
//
// Failure paths are switched on by words in standin-behaviour.txt in the Steam folder:
//   never-sign-in      no "[Logged On" line is ever written
//   ignore-shutdown    -shutdown requests are ignored
//   respawn-once       on the first -shutdown the client starts a new client before it exits
//   exit-at-start      the client ends (code 1) right after its start lines: a start that fails
//   sign-in-delay-ms=N the delay before signing in (default 500)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

const wchar_t kClientMutex[] = L"KwStandInSteamClient";
const wchar_t kShutdownEvent[] = L"KwStandInSteamShutdown";
const wchar_t kApplaunchEvent[] = L"KwStandInSteamApplaunch";
const wchar_t kExitEvent[] = L"KwStandInSteamExit";
const DWORD kPath = 32768;

wchar_t g_self[kPath];
wchar_t g_dir[kPath]; // the folder of this program, without a trailing back-slash

void join(wchar_t* out, const wchar_t* a, const wchar_t* b) {
    _snwprintf(out, kPath - 1, L"%ls\\%ls", a, b);
    out[kPath - 1] = 0;
}

char* to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    char* bytes = (char*)calloc((size_t)(size > 0 ? size : 1), 1);
    if (bytes && size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
    return bytes;
}

void append_file(const wchar_t* path, const wchar_t* text) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char* bytes = to_utf8(text);
    DWORD written = 0;
    if (bytes)
        WriteFile(file, bytes, (DWORD)strlen(bytes), &written, nullptr);
    free(bytes);
    CloseHandle(file);
}

void write_file(const wchar_t* path, const wchar_t* text) {
    DeleteFileW(path);
    append_file(path, text);
}

// Whole file as UTF-8 text widened; nullptr when it cannot be read.
wchar_t* read_file(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    const DWORD size = GetFileSize(file, nullptr);
    char* bytes = (char*)calloc((size_t)size + 1, 1);
    DWORD read = 0;
    const BOOL ok = bytes && ReadFile(file, bytes, size, &read, nullptr);
    CloseHandle(file);
    if (!ok) {
        free(bytes);
        return nullptr;
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)read, nullptr, 0);
    wchar_t* text = (wchar_t*)calloc((size_t)length + 1, sizeof(wchar_t));
    if (text)
        MultiByteToWideChar(CP_UTF8, 0, bytes, (int)read, text, length);
    free(bytes);
    return text;
}

// "[2026-12-13 23:00:00] " as Steam stamps its log lines.
void stamp(wchar_t* out, size_t capacity) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    _snwprintf(out, capacity, L"[%04u-%02u-%02u %02u:%02u:%02u] ", now.wYear, now.wMonth, now.wDay, now.wHour,
               now.wMinute, now.wSecond);
}

void log_line(const wchar_t* log_name, const wchar_t* text) {
    wchar_t logs[kPath], path[kPath];
    join(logs, g_dir, L"logs");
    CreateDirectoryW(logs, nullptr);
    join(path, logs, log_name);
    static wchar_t line[kPath];
    wchar_t prefix[64];
    stamp(prefix, 64);
    _snwprintf(line, kPath - 1, L"%ls%ls\r\n", prefix, text);
    line[kPath - 1] = 0;
    append_file(path, line);
}

bool has_argument(int argc, wchar_t** argv, const wchar_t* name) {
    for (int i = 1; i < argc; ++i)
        if (_wcsicmp(argv[i], name) == 0)
            return true;
    return false;
}

// The behaviour words of standin-behaviour.txt.
struct Behaviour {
    bool never_sign_in = false;
    bool ignore_shutdown = false;
    bool respawn_once = false;
    bool exit_at_start = false;
    DWORD sign_in_delay_ms = 500;
};

Behaviour read_behaviour() {
    Behaviour behaviour;
    wchar_t path[kPath];
    join(path, g_dir, L"standin-behaviour.txt");
    wchar_t* text = read_file(path);
    if (!text)
        return behaviour;
    behaviour.never_sign_in = wcsstr(text, L"never-sign-in") != nullptr;
    behaviour.ignore_shutdown = wcsstr(text, L"ignore-shutdown") != nullptr;
    behaviour.respawn_once = wcsstr(text, L"respawn-once") != nullptr;
    behaviour.exit_at_start = wcsstr(text, L"exit-at-start") != nullptr;
    if (const wchar_t* delay = wcsstr(text, L"sign-in-delay-ms="))
        behaviour.sign_in_delay_ms = (DWORD)wcstoul(delay + 17, nullptr, 10);
    free(text);
    return behaviour;
}

bool copy_padded(const wchar_t* from, const wchar_t* to, DWORD minimum_size) {
    if (!CopyFileW(from, to, FALSE))
        return false;
    HANDLE file = CreateFileW(to, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = GetFileSize(file, nullptr);
    bool ok = true;
    if (size < minimum_size) {
        static char zeros[65536];
        SetFilePointer(file, 0, nullptr, FILE_END);
        for (DWORD left = minimum_size - size; left > 0 && ok;) {
            const DWORD piece = left < sizeof zeros ? left : (DWORD)sizeof zeros;
            DWORD written = 0;
            ok = WriteFile(file, zeros, piece, &written, nullptr) && written == piece;
            left -= piece;
        }
    }
    CloseHandle(file);
    return ok;
}

// Writes `text` as the file `path` in one step: a reader sees the earlier file or this one whole.
void replace_file(const wchar_t* path, const wchar_t* text) {
    static wchar_t partial[kPath];
    _snwprintf(partial, kPath - 1, L"%ls.partial", path);
    partial[kPath - 1] = 0;
    write_file(partial, text);
    MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
}

// Waits while standin-install-hold.txt holds the manifest write number `step` back.
void hold_before(unsigned long step) {
    wchar_t path[kPath];
    join(path, g_dir, L"standin-install-hold.txt");
    const ULONGLONG started = GetTickCount64();
    while (GetTickCount64() - started < 120000) {
        wchar_t* hold = read_file(path);
        if (!hold)
            return;
        const unsigned long released = wcstoul(hold, nullptr, 10);
        free(hold);
        if (released > step)
            return;
        Sleep(50);
    }
}

// Plays out one install as the control file describes it; nothing when it names no such id.
void play_install(const wchar_t* address) {
    const wchar_t* id = address + wcslen(L"steam://install/");
    wchar_t path[kPath];
    join(path, g_dir, L"standin-install.txt");
    wchar_t* control = read_file(path);
    if (!control)
        return;
    unsigned long steps = 0, interval = 0;
    static wchar_t name[512];
    name[0] = 0;
    bool found = false;
    for (wchar_t* line = control; line && *line;) {
        wchar_t* end = wcschr(line, L'\n');
        if (end)
            *end = 0;
        wchar_t* rest = nullptr;
        const unsigned long lineID = wcstoul(line, &rest, 10);
        if (rest != line && lineID == wcstoul(id, nullptr, 10)) {
            steps = wcstoul(rest, &rest, 10);
            interval = wcstoul(rest, &rest, 10);
            while (*rest == L' ')
                ++rest;
            wcsncpy(name, rest, 511);
            name[511] = 0;
            if (wchar_t* cr = wcschr(name, L'\r'))
                *cr = 0;
            found = name[0] != 0;
            break;
        }
        line = end ? end + 1 : nullptr;
    }
    free(control);
    if (!found)
        return;
    static wchar_t manifest[kPath], folder[kPath], text[4096];
    _snwprintf(manifest, kPath - 1, L"%ls\\steamapps\\appmanifest_%lu.acf", g_dir, wcstoul(id, nullptr, 10));
    for (unsigned long step = 0; step < steps; ++step) {
        _snwprintf(text, 4095,
                   L"\"AppState\"\n{\n\t\"appid\"\t\t\"%lu\"\n\t\"name\"\t\t\"%ls\"\n\t\"StateFlags\"\t\t\"1026\"\n"
                   L"\t\"installdir\"\t\t\"%ls\"\n\t\"BytesToDownload\"\t\t\"%lu\"\n\t\"BytesDownloaded\"\t\t\"%lu\"\n}\n",
                   wcstoul(id, nullptr, 10), name, name, steps * 1000, step * 1000);
        hold_before(step);
        replace_file(manifest, text);
        Sleep(interval);
    }
    hold_before(steps);
    _snwprintf(folder, kPath - 1, L"%ls\\steamapps\\common\\%ls", g_dir, name);
    CreateDirectoryW(folder, nullptr);
    _snwprintf(text, 4095,
               L"\"AppState\"\n{\n\t\"appid\"\t\t\"%lu\"\n\t\"name\"\t\t\"%ls\"\n\t\"StateFlags\"\t\t\"4\"\n"
               L"\t\"installdir\"\t\t\"%ls\"\n}\n",
               wcstoul(id, nullptr, 10), name, name);
    replace_file(manifest, text);
}

int run_installer(int argc, wchar_t** argv) {
    if (!has_argument(argc, argv, L"/S"))
        return 2; // only the silent install is stood in for
    static wchar_t steam[kPath], path[kPath], cef[kPath];
    const wchar_t* folders[] = {L"C:\\Program Files (x86)", L"C:\\Program Files (x86)\\Steam"};
    for (const wchar_t* folder : folders)
        CreateDirectoryW(folder, nullptr);
    wcscpy(steam, L"C:\\Program Files (x86)\\Steam");
    const wchar_t* subfolders[] = {L"steamapps", L"steamapps\\common", L"config", L"logs", L"bin", L"bin\\cef",
                                   L"bin\\cef\\cef.win64"};
    for (const wchar_t* sub : subfolders) {
        join(path, steam, sub);
        CreateDirectoryW(path, nullptr);
    }
    join(path, steam, L"steam.exe");
    if (!copy_padded(g_self, path, 0))
        return 3;
    join(cef, steam, L"bin\\cef\\cef.win64\\steamwebhelper.exe");
    if (!copy_padded(g_self, cef, 1200000))
        return 4;
    return 0;
}

int run_webhelper() {
    wchar_t path[kPath];
    join(path, g_dir, L"webhelper-args.txt");
    write_file(path, GetCommandLineW());
    HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, kExitEvent);
    // Ends with the client, or after ten minutes at the latest.
    WaitForSingleObject(exit_event, 600000);
    return 0;
}

// Quotes one argument for a Windows command line when it holds a blank or a quote.
void append_argument(wchar_t* line, size_t capacity, const wchar_t* argument) {
    const bool quote = *argument == 0 || wcspbrk(argument, L" \t\"") != nullptr;
    size_t at = wcslen(line);
    if (at && at + 1 < capacity)
        line[at++] = L' ';
    if (quote && at + 1 < capacity)
        line[at++] = L'"';
    for (const wchar_t* c = argument; *c && at + 2 < capacity; ++c) {
        if (*c == L'"')
            line[at++] = L'\\';
        line[at++] = *c;
    }
    if (quote && at + 1 < capacity)
        line[at++] = L'"';
    line[at] = 0;
}

// The value of a "key" "value" line of an ACF file.
bool acf_value(const wchar_t* text, const wchar_t* key, wchar_t* out, size_t capacity) {
    wchar_t quoted[128];
    _snwprintf(quoted, 127, L"\"%ls\"", key);
    quoted[127] = 0;
    const wchar_t* at = wcsstr(text, quoted);
    if (!at)
        return false;
    at = wcschr(at + wcslen(quoted), L'"');
    if (!at)
        return false;
    const wchar_t* end = wcschr(at + 1, L'"');
    if (!end || (size_t)(end - at - 1) >= capacity)
        return false;
    wcsncpy(out, at + 1, (size_t)(end - at - 1));
    out[end - at - 1] = 0;
    return true;
}

struct Game {
    HANDLE process = nullptr;
    DWORD pid = 0;
    wchar_t app[32] = {0};
};

// Starts the game of one -applaunch request; false when it cannot.
bool start_game(Game& game) {
    static wchar_t path[kPath], manifest[kPath], folder[kPath], exe[kPath], line[kPath], text[kPath];
    join(path, g_dir, L"standin-applaunch.txt");
    wchar_t* request = read_file(path);
    DeleteFileW(path);
    if (!request)
        return false;
    // One argument per line: the app id, then the game's arguments.
    wchar_t* context = nullptr;
    wchar_t* app = wcstok_s(request, L"\r\n", &context);
    if (!app) {
        free(request);
        return false;
    }
    wcsncpy(game.app, app, 31);
    _snwprintf(manifest, kPath - 1, L"%ls\\steamapps\\appmanifest_%ls.acf", g_dir, app);
    wchar_t* acf = read_file(manifest);
    wchar_t installdir[512], executable[512];
    if (!acf || !acf_value(acf, L"installdir", installdir, 512) ||
        !acf_value(acf, L"StandInExecutable", executable, 512)) {
        free(acf);
        free(request);
        return false;
    }
    free(acf);
    _snwprintf(folder, kPath - 1, L"%ls\\steamapps\\common\\%ls", g_dir, installdir);
    _snwprintf(exe, kPath - 1, L"%ls\\%ls", folder, executable);
    line[0] = 0;
    append_argument(line, kPath, exe);
    while (wchar_t* argument = wcstok_s(nullptr, L"\r\n", &context))
        append_argument(line, kPath, argument);
    free(request);

    SetEnvironmentVariableW(L"SteamAppId", game.app);
    SetEnvironmentVariableW(L"SteamGameId", game.app);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(exe, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
        _snwprintf(text, kPath - 1, L"AppID %ls failed to start %ls: %lu", game.app, exe, GetLastError());
        log_line(L"gameprocess_log.txt", text);
        return false;
    }
    CloseHandle(process.hThread);
    game.process = process.hProcess;
    game.pid = process.dwProcessId;
    _snwprintf(text, kPath - 1, L"AppID %ls adding PID %lu as a tracked process %ls", game.app, game.pid, line);
    log_line(L"gameprocess_log.txt", text);
    return true;
}

void start_detached(const wchar_t* exe, const wchar_t* arguments) {
    static wchar_t line[kPath];
    line[0] = 0;
    append_argument(line, kPath, exe);
    size_t at = wcslen(line);
    if (arguments && *arguments)
        _snwprintf(line + at, kPath - 1 - at, L" %ls", arguments);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (CreateProcessW(exe, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// The arguments of this program's own command line, without the program.
const wchar_t* arguments_of(const wchar_t* command_line) {
    const wchar_t* at = command_line;
    if (*at == L'"') {
        at = wcschr(at + 1, L'"');
        at = at ? at + 1 : command_line + wcslen(command_line);
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            ++at;
    }
    while (*at == L' ' || *at == L'\t')
        ++at;
    return at;
}

int forward_applaunch(int argc, wchar_t** argv) {
    int i = 1;
    while (i < argc && _wcsicmp(argv[i], L"-applaunch") != 0)
        ++i;
    if (i + 1 >= argc)
        return 2;
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kClientMutex);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kApplaunchEvent);
    if (!mutex || !event)
        return 3; // no client runs in this session
    static wchar_t request[kPath];
    request[0] = 0;
    for (int k = i + 1; k < argc; ++k) {
        wcsncat(request, argv[k], kPath - wcslen(request) - 3);
        wcscat(request, L"\r\n");
    }
    wchar_t path[kPath];
    join(path, g_dir, L"standin-applaunch.txt");
    write_file(path, request);
    SetEvent(event);
    return 0;
}

int run_client(int argc, wchar_t** argv) {
    if (has_argument(argc, argv, L"-shutdown")) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kShutdownEvent);
        if (event)
            SetEvent(event);
        return 0;
    }
    if (has_argument(argc, argv, L"-applaunch"))
        return forward_applaunch(argc, argv);

    HANDLE mutex = CreateMutexW(nullptr, TRUE, kClientMutex);
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        // One client per session, as Steam keeps it; an address goes to the running one.
        for (int i = 1; i < argc; ++i) {
            if (_wcsnicmp(argv[i], L"steam://", 8) == 0) {
                wchar_t path[kPath];
                static wchar_t line[kPath];
                join(path, g_dir, L"standin-requests.txt");
                _snwprintf(line, kPath - 1, L"%ls\r\n", argv[i]);
                append_file(path, line);
                if (_wcsnicmp(argv[i], L"steam://install/", 16) == 0)
                    play_install(argv[i]);
            }
        }
        return 0;
    }
    HANDLE shutdown = CreateEventW(nullptr, FALSE, FALSE, kShutdownEvent);
    HANDLE applaunch = CreateEventW(nullptr, FALSE, FALSE, kApplaunchEvent);
    HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, kExitEvent);
    const Behaviour behaviour = read_behaviour();

    static wchar_t text[kPath], helper[kPath];
    _snwprintf(text, kPath - 1, L"Startup - Steam Client launched with: %ls", GetCommandLineW());
    log_line(L"bootstrap_log.txt", text);
    log_line(L"bootstrap_log.txt", L"Verifying installation...");
    log_line(L"bootstrap_log.txt", L"Verification complete");
    if (behaviour.exit_at_start)
        return 1;

    join(helper, g_dir, L"bin\\cef\\cef.win64\\steamwebhelper.exe");
    if (GetFileAttributesW(helper) != INVALID_FILE_ATTRIBUTES)
        start_detached(helper, L"-lang=en_US -standin");

    const ULONGLONG started = GetTickCount64();
    bool signed_in = false;
    Game games[8];
    int game_count = 0;
    for (;;) {
        HANDLE waits[2 + 8];
        DWORD count = 0;
        waits[count++] = shutdown;
        waits[count++] = applaunch;
        for (int g = 0; g < game_count; ++g)
            waits[count++] = games[g].process;
        DWORD timeout = INFINITE;
        if (!signed_in && !behaviour.never_sign_in) {
            const ULONGLONG elapsed = GetTickCount64() - started;
            timeout = elapsed >= behaviour.sign_in_delay_ms ? 0 : (DWORD)(behaviour.sign_in_delay_ms - elapsed);
        }
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, timeout);
        if (woke == WAIT_TIMEOUT) {
            log_line(L"connection_log.txt", L"[Logged On] [U:1:424242] (stand-in client)");
            wchar_t config[kPath], users[kPath];
            join(config, g_dir, L"config");
            CreateDirectoryW(config, nullptr);
            join(users, config, L"loginusers.vdf");
            write_file(users, L"\"users\"\r\n{\r\n\t\"76561197960690970\"\r\n\t{\r\n\t\t\"AccountName\"\t\t\"standin\"\r\n"
                              L"\t}\r\n}\r\n");
            signed_in = true;
        } else if (woke == WAIT_OBJECT_0) {
            if (behaviour.ignore_shutdown) {
                log_line(L"connection_log.txt", L"Shutdown request ignored (stand-in client)");
                continue;
            }
            log_line(L"connection_log.txt", L"[Logged Off] [U:1:424242] (stand-in client)");
            SetEvent(exit_event);
            if (behaviour.respawn_once) {
                wchar_t marker[kPath];
                join(marker, g_dir, L"standin-respawned");
                if (GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) {
                    write_file(marker, L"respawned\r\n");
                    ReleaseMutex(mutex);
                    CloseHandle(mutex);
                    CloseHandle(shutdown);
                    CloseHandle(applaunch);
                    start_detached(g_self, arguments_of(GetCommandLineW()));
                }
            }
            return 0;
        } else if (woke == WAIT_OBJECT_0 + 1) {
            if (game_count < 8 && start_game(games[game_count]))
                ++game_count;
        } else if (woke >= WAIT_OBJECT_0 + 2 && woke < WAIT_OBJECT_0 + count) {
            Game& game = games[woke - WAIT_OBJECT_0 - 2];
            DWORD code = 0;
            GetExitCodeProcess(game.process, &code);
            _snwprintf(text, kPath - 1, L"AppID %ls no longer tracking PID %lu, exit code %lu", game.app, game.pid,
                       code);
            log_line(L"gameprocess_log.txt", text);
            _snwprintf(text, kPath - 1, L"Remove %ls from running list", game.app);
            log_line(L"gameprocess_log.txt", text);
            CloseHandle(game.process);
            games[woke - WAIT_OBJECT_0 - 2] = games[--game_count];
        } else {
            return 1;
        }
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (!GetModuleFileNameW(nullptr, g_self, kPath))
        return 125;
    wcscpy(g_dir, g_self);
    wchar_t* slash = wcsrchr(g_dir, L'\\');
    const wchar_t* name = slash ? slash + 1 : g_self;
    static wchar_t lower[kPath];
    wcscpy(lower, name);
    _wcslwr(lower);
    if (slash)
        *slash = 0;
    if (wcsncmp(lower, L"steamsetup", 10) == 0)
        return run_installer(argc, argv);
    if (wcsncmp(lower, L"steamwebhelper", 14) == 0)
        return run_webhelper();
    return run_client(argc, argv);
}
