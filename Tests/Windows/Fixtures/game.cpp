// Stands in for a game in Wine tests: records how it was started, runs for a while and ends
// with a chosen code.
//
//   game.exe [--run-ms N] [--exit CODE] [--print N] [--line N] [other arguments...]
//
// Writes game-record.txt beside itself (UTF-8 lines: the command line, the current folder, the
// SteamAppId variable, the contents of steam_appid.txt in the current folder, then
// "windows <major>.<minor>.<build>" as the system reports its version to this program, and
// "environment" followed by one NAME=value line per variable), then sleeps N milliseconds
// (default 0) and exits with CODE (decimal, default 0). With --print it first writes N lines
// "line 1" to "line N" to standard output. With --line it writes N letters "x" and no line feed to
// standard output in one write just before it exits: a last line that races the exit.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;

void append_utf8(HANDLE file, const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return;
    char* bytes = (char*)calloc((size_t)size, 1);
    if (!bytes)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes, (DWORD)(size - 1), &written, nullptr);
    free(bytes);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD run_ms = 0;
    int code = 0;
    unsigned long print = 0;
    unsigned long line_length = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], L"--run-ms") == 0)
            run_ms = (DWORD)wcstoul(argv[++i], nullptr, 10);
        else if (wcscmp(argv[i], L"--exit") == 0)
            code = (int)wcstol(argv[++i], nullptr, 10);
        else if (wcscmp(argv[i], L"--print") == 0)
            print = wcstoul(argv[++i], nullptr, 10);
        else if (wcscmp(argv[i], L"--line") == 0)
            line_length = wcstoul(argv[++i], nullptr, 10);
    }

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (unsigned long n = 1; n <= print && out != INVALID_HANDLE_VALUE && out != nullptr; ++n) {
        char line[32];
        const int size = snprintf(line, sizeof line, "line %lu\n", n);
        DWORD written = 0;
        WriteFile(out, line, (DWORD)size, &written, nullptr);
    }

    static wchar_t self[kPath], record[kPath], partial[kPath], cwd[kPath], value[kPath];
    GetModuleFileNameW(nullptr, self, kPath);
    wcscpy(record, self);
    if (wchar_t* slash = wcsrchr(record, L'\\'))
        wcscpy(slash + 1, L"game-record.txt");
    // Written under another name and renamed when whole: tests read the record as soon as it exists.
    wcscpy(partial, record);
    wcscat(partial, L".part");
    HANDLE file = CreateFileW(partial, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        append_utf8(file, GetCommandLineW());
        append_utf8(file, L"\n");
        GetCurrentDirectoryW(kPath, cwd);
        append_utf8(file, cwd);
        append_utf8(file, L"\n");
        if (GetEnvironmentVariableW(L"SteamAppId", value, kPath) == 0)
            value[0] = 0;
        append_utf8(file, value);
        append_utf8(file, L"\n");
        HANDLE id = CreateFileW(L"steam_appid.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (id != INVALID_HANDLE_VALUE) {
            char bytes[64] = {0};
            DWORD read = 0;
            ReadFile(id, bytes, sizeof bytes - 1, &read, nullptr);
            CloseHandle(id);
            DWORD written = 0;
            WriteFile(file, bytes, read, &written, nullptr);
        }
        append_utf8(file, L"\n");

        // RtlGetVersion answers what Wine's per-program "Version" setting makes of it; the
        // Win32 call would depend on this program's manifest instead.
        typedef LONG(WINAPI * GetVersionFunction)(OSVERSIONINFOW*);
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        GetVersionFunction get_version =
            (GetVersionFunction)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
        if (get_version)
            get_version(&version);
        wchar_t line[128];
        swprintf(line, 128, L"windows %lu.%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion,
                 version.dwBuildNumber);
        append_utf8(file, line);

        append_utf8(file, L"environment\n");
        if (wchar_t* block = GetEnvironmentStringsW()) {
            for (wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
                append_utf8(file, entry);
                append_utf8(file, L"\n");
            }
            FreeEnvironmentStringsW(block);
        }
        CloseHandle(file);
        MoveFileExW(partial, record, MOVEFILE_REPLACE_EXISTING);
    }
    Sleep(run_ms);
    if (line_length > 0 && out != INVALID_HANDLE_VALUE && out != nullptr) {
        if (char* letters = (char*)malloc(line_length)) {
            memset(letters, 'x', line_length);
            DWORD written = 0;
            WriteFile(out, letters, (DWORD)line_length, &written, nullptr);
            free(letters);
        }
    }
    return code;
}
