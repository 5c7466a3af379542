// Stands in for a vendor's helper program. Writes its full command line (UTF-8) to the file
// named by KW_RECORD_FILE and its current folder to that name plus ".cwd", then exits with
// the code in KW_EXIT_CODE (decimal, 0 when unset). A window program, like the helpers.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

namespace {

void write_utf8(const wchar_t* path, const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return;
    char* bytes = (char*)calloc((size_t)size, 1);
    if (!bytes)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, bytes, (DWORD)(size - 1), &written, nullptr);
        CloseHandle(file);
    }
    free(bytes);
}

} // namespace

int wmain(int, wchar_t**) {
    const wchar_t* record = _wgetenv(L"KW_RECORD_FILE");
    if (record && *record) {
        write_utf8(record, GetCommandLineW());
        static wchar_t cwd_record[32768];
        static wchar_t cwd[32768];
        if (GetCurrentDirectoryW(32768, cwd) != 0 && wcslen(record) + 5 < 32768) {
            wcscpy(cwd_record, record);
            wcscat(cwd_record, L".cwd");
            write_utf8(cwd_record, cwd);
        }
    }
    const wchar_t* code = _wgetenv(L"KW_EXIT_CODE");
    ExitProcess(code ? (UINT)wcstoul(code, nullptr, 10) : 0);
}
