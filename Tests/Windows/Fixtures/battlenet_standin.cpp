// Stands in for the Battle.net client (Battle.net.exe): appends its command line and the variables
// WINE_SIMULATE_WRITECOPY and QT_QUICK_BACKEND to C:\battlenet-log.txt, writes its settings
// %APPDATA%\Battle.net\Battle.net.config with hardware acceleration on when there are none, and
// exits 0. C:\battlenet-standin-fail.txt, when present, makes it exit 9 after logging.
#include "append_log.h"

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

namespace {

const DWORD kPath = 32768;

void log_variable(const wchar_t* name) {
    static wchar_t line[kPath];
    const wchar_t* value = _wgetenv(name);
    _snwprintf(line, kPath - 1, L"%ls=%ls", name, value ? value : L"(unset)");
    append_utf8(L"C:\\battlenet-log.txt", line);
}

} // namespace

int wmain(int, wchar_t**) {
    append_utf8(L"C:\\battlenet-log.txt", GetCommandLineW());
    log_variable(L"WINE_SIMULATE_WRITECOPY");
    log_variable(L"QT_QUICK_BACKEND"); // Wine hands WINEQT_QUICK_BACKEND to Windows under this name
    if (GetFileAttributesW(L"C:\\battlenet-standin-fail.txt") != INVALID_FILE_ATTRIBUTES)
        return 9;
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData)
        return 4;
    static wchar_t folder[kPath];
    static wchar_t settings[kPath];
    _snwprintf(folder, kPath - 1, L"%ls\\Battle.net", appData);
    CreateDirectoryW(folder, nullptr);
    _snwprintf(settings, kPath - 1, L"%ls\\Battle.net.config", folder);
    HANDLE file = CreateFileW(settings, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const char text[] = "{\"Client\":{\"HardwareAcceleration\":\"true\",\"Sound\":{\"Enabled\":true}}}";
        DWORD written = 0;
        WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
        CloseHandle(file);
    }
    return 0;
}
