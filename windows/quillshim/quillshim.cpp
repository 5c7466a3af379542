// quillshim: installed under the Rockstar sign-in helper's file name. Starts the vendor's
// helper, kept beside it as "SocialClubHelper_real.exe", with the same arguments followed by
// flags that keep its embedded browser off the GPU, waits for it and ends with its exit code.
// Shows nothing, writes nothing.
//
// Its own failures end it with a Windows error number (limited to 1..255, so that a Unix
// side that sees only 8 bits still reads a failure); the child's exit code passes unchanged.

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

namespace {

const wchar_t kChildName[] = L"SocialClubHelper_real.exe";
const size_t kChildNameLength = 25;
const wchar_t kFlags[] = L"--rgsc-disable-windowless --disable-gpu --in-process-gpu";
const size_t kFlagsLength = 56;
const DWORD kPathCapacity = 32767;

wchar_t own_path[kPathCapacity];
wchar_t child_path[kPathCapacity];

// A failure reported through the last error. Zero would read as success and codes above
// 255 would be cut down by 8-bit exit statuses, so both become 1.
DWORD failure_status(DWORD error) {
    return error != 0 && error <= 255 ? error : 1;
}

// The part of the command line after the program name, as the command-line parser of the
// C runtime would split off argv[0]: a quoted name ends at its closing quote.
const wchar_t* argument_tail(const wchar_t* line) {
    if (!line)
        return L"";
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

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    DWORD exit_code = 1;

    const DWORD length = GetModuleFileNameW(nullptr, own_path, kPathCapacity);
    if (length == 0 || length >= kPathCapacity)
        return ERROR_INSUFFICIENT_BUFFER;

    wmemcpy(child_path, own_path, length + 1);
    wchar_t* backslash = wcsrchr(child_path, L'\\');
    if (!backslash)
        return ERROR_BAD_PATHNAME;
    const size_t position = (size_t)(backslash - child_path);
    if (position + kChildNameLength + 1 > kPathCapacity - 1)
        return ERROR_FILENAME_EXCED_RANGE;
    wmemcpy(backslash + 1, kChildName, kChildNameLength + 1);

    if (GetFileAttributesW(child_path) == INVALID_FILE_ATTRIBUTES)
        return (int)failure_status(GetLastError());

    const wchar_t* tail = argument_tail(GetCommandLineW());

    const size_t path_length = wcslen(child_path);
    const size_t tail_length = wcslen(tail);
    if (path_length + tail_length > 32767 || path_length + tail_length + kFlagsLength > 32762)
        return ERROR_FILENAME_EXCED_RANGE;

    const size_t capacity = path_length + tail_length + kFlagsLength + 5;
    wchar_t* command_line = (wchar_t*)calloc(capacity, sizeof(wchar_t));
    if (!command_line)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (tail_length != 0)
        swprintf(command_line, capacity, L"\"%ls\" %ls %ls", child_path, tail, kFlags);
    else
        swprintf(command_line, capacity, L"\"%ls\" %ls", child_path, kFlags);
    command_line[capacity - 1] = 0;

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    const BOOL created =
        CreateProcessW(child_path, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // Read before free(), which may touch the last error.
    const DWORD create_error = created ? 0 : GetLastError();
    free(command_line);
    if (!created)
        return (int)failure_status(create_error);

    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0) {
        DWORD child_code = 0;
        if (GetExitCodeProcess(process.hProcess, &child_code))
            exit_code = child_code;
    }

    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)exit_code;
}
