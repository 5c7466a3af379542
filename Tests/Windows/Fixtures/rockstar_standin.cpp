// Stands in for the Rockstar Games Launcher (Launcher.exe in "Rockstar Games\Launcher"): appends
// its command line to rockstar-launcher-log.txt beside it, then starts the sign-in helper
// "..\Social Club\SocialClubHelper.exe" with the arguments "--from-launcher" and
// "--launcher-title=Rockstar Games Launcher" in the Social Club folder, waits for it, logs
// "helper exit <code>" and exits with the helper's code. A helper that cannot be started is logged
// as "helper not started: error <n>" and ends the launcher with 13.
// rockstar-standin-fail.txt beside it, when present, switches it to its failure path: it logs
// "failing as told" and exits 12 without starting the helper.
#include "append_log.h"

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;
wchar_t g_folder[kPath];    // this program's folder, with a trailing backslash
wchar_t g_log[kPath];
wchar_t g_social[kPath];    // the Social Club folder
wchar_t g_helper[kPath];
wchar_t g_command[kPath];
wchar_t g_line[kPath];

} // namespace

int wmain(int, wchar_t**) {
    const DWORD length = GetModuleFileNameW(nullptr, g_folder, kPath);
    wchar_t* slash = wcsrchr(g_folder, L'\\');
    if (length == 0 || length >= kPath || !slash)
        return 14;
    slash[1] = 0;
    _snwprintf(g_log, kPath - 1, L"%lsrockstar-launcher-log.txt", g_folder);
    append_utf8(g_log, GetCommandLineW());

    _snwprintf(g_line, kPath - 1, L"%lsrockstar-standin-fail.txt", g_folder);
    if (GetFileAttributesW(g_line) != INVALID_FILE_ATTRIBUTES) {
        append_utf8(g_log, L"failing as told");
        return 12;
    }

    // "<Rockstar Games>\Launcher\" -> "<Rockstar Games>\Social Club"
    slash[0] = 0;
    wchar_t* parent = wcsrchr(g_folder, L'\\');
    slash[0] = L'\\';
    if (!parent)
        return 14;
    _snwprintf(g_social, kPath - 1, L"%.*lsSocial Club", (int)(parent - g_folder + 1), g_folder);
    _snwprintf(g_helper, kPath - 1, L"%ls\\SocialClubHelper.exe", g_social);
    _snwprintf(g_command, kPath - 1, L"\"%ls\" --from-launcher \"--launcher-title=Rockstar Games Launcher\"", g_helper);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(g_helper, g_command, nullptr, nullptr, FALSE, 0, nullptr, g_social, &startup, &process)) {
        _snwprintf(g_line, kPath - 1, L"helper not started: error %lu", (unsigned long)GetLastError());
        append_utf8(g_log, g_line);
        return 13;
    }
    DWORD code = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    _snwprintf(g_line, kPath - 1, L"helper exit %lu", (unsigned long)code);
    append_utf8(g_log, g_line);
    return (int)code;
}
