// exitrelay: starts a program and writes its whole 32-bit exit code, in decimal, to the file
// that KW_EXIT_RELAY_RESULT names. A Unix exit status keeps only the low 8 bits, so a Windows
// installer's "restart required" (3010) would otherwise arrive as 194.
//
//   KW_EXIT_RELAY_RESULT=<file> exitrelay.exe PROGRAM [ARGUMENT]...
//
// The program's command line is the relay's own after its program name, with the program's
// name quoted as a direct start would have it; it inherits
// the relay's standard handles, folder and environment (without KW_EXIT_RELAY_RESULT). The relay
// ends with the program's exit code. Its own failures end it with a Windows error number
// limited to 1..255 and leave no result file, so a reader never takes them for the program's.

#include <windows.h>

#include <stdio.h>
#include <wchar.h>
#include <wctype.h>

namespace {

const wchar_t kResultVariable[] = L"KW_EXIT_RELAY_RESULT";
const DWORD kPathCapacity = 32767;

wchar_t result_path[kPathCapacity];

DWORD failure_status(DWORD error) {
    return error != 0 && error <= 255 ? error : 1;
}

// The part of the command line after the program name, as the C runtime splits off argv[0]:
// a quoted name ends at its closing quote.
const wchar_t* argument_tail(const wchar_t* line) {
    if (!line)
        return nullptr;
    const wchar_t* p = line;
    while (*p && iswspace(*p))
        ++p;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p == L'"')
            ++p;
    } else {
        while (*p && !iswspace(*p))
            ++p;
    }
    while (*p && iswspace(*p))
        ++p;
    return p;
}

// Written to a temporary name and moved over the result, so a reader sees all of it or nothing.
bool write_result(DWORD code) {
    wchar_t temporary[kPathCapacity];
    if (swprintf(temporary, kPathCapacity, L"%ls.partial", result_path) < 0)
        return false;
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char text[16];
    const int length = snprintf(text, sizeof text, "%lu\n", (unsigned long)code);
    DWORD written = 0;
    const BOOL ok = length > 0 && WriteFile(file, text, (DWORD)length, &written, nullptr) && written == (DWORD)length &&
                    FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary, result_path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary);
        return false;
    }
    return true;
}

} // namespace

int wmain() {
    const DWORD length = GetEnvironmentVariableW(kResultVariable, result_path, kPathCapacity);
    if (length == 0 || length >= kPathCapacity)
        return ERROR_ENVVAR_NOT_FOUND;
    SetEnvironmentVariableW(kResultVariable, nullptr);

    const wchar_t* tail = argument_tail(GetCommandLineW());
    if (!tail || *tail == 0)
        return ERROR_BAD_ARGUMENTS;
    // A program started directly sees its own name quoted at the head of its command line; the
    // relay's caller quotes only names with spaces, so an unquoted name gets its quotes here.
    static wchar_t command_line[kPathCapacity + 3];
    if (*tail == L'"') {
        if (wcslen(tail) > kPathCapacity)
            return ERROR_FILENAME_EXCED_RANGE;
        wcscpy(command_line, tail);
    } else {
        const size_t name = wcscspn(tail, L" \t");
        if (wcslen(tail) + 2 > kPathCapacity)
            return ERROR_FILENAME_EXCED_RANGE;
        command_line[0] = L'"';
        wmemcpy(command_line + 1, tail, name);
        command_line[name + 1] = L'"';
        wcscpy(command_line + name + 2, tail + name);
    }

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return (int)failure_status(GetLastError());
    CloseHandle(process.hThread);

    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    const DWORD error = ended ? 0 : GetLastError();
    CloseHandle(process.hProcess);
    if (!ended)
        return (int)failure_status(error);
    write_result(code);
    return (int)code;
}
