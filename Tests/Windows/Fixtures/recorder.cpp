// Stands in for a vendor's helper program. Writes its full command line (UTF-8) to the file
// named by KW_RECORD_FILE and its current folder to that name plus ".cwd", then exits with
// the code in KW_EXIT_CODE (decimal, 0 when unset). A window program, like the helpers.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

namespace {

// Written under another name and renamed when whole: tests read a record as soon as it exists.
void write_utf8(const wchar_t* path, const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0 || wcslen(path) + 6 > 32768)
        return;
    char* bytes = (char*)calloc((size_t)size, 1);
    if (!bytes)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
    static wchar_t partial[32768];
    wcscpy(partial, path);
    wcscat(partial, L".part");
    HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, bytes, (DWORD)(size - 1), &written, nullptr);
        CloseHandle(file);
        MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
    }
    free(bytes);
}

} // namespace

int wmain(int, wchar_t**) {
    const wchar_t* record = _wgetenv(L"KW_RECORD_FILE");
    if (record && *record) {
        // The folder first: a test that sees the command line may read the folder at once.
        static wchar_t cwd_record[32768];
        static wchar_t cwd[32768];
        if (GetCurrentDirectoryW(32768, cwd) != 0 && wcslen(record) + 5 < 32768) {
            wcscpy(cwd_record, record);
            wcscat(cwd_record, L".cwd");
            write_utf8(cwd_record, cwd);
        }
        write_utf8(record, GetCommandLineW());
    }
    const wchar_t* code = _wgetenv(L"KW_EXIT_CODE");
    ExitProcess(code ? (UINT)wcstoul(code, nullptr, 10) : 0);
}
