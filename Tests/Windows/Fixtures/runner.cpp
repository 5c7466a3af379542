// Starts a program with an exact command line and prints its 32-bit exit code in decimal on
// standard output (a Unix exit status keeps only 8 bits of it).
//
//   runner.exe [--env NAME=VALUE]... [--cwd FOLDER] PROGRAM COMMAND-LINE-FILE
//
// The command line is read from COMMAND-LINE-FILE (UTF-8) and passed unchanged, so a test
// controls every quote and space. --env sets (an empty VALUE: sets empty) a variable the
// program inherits. Exit status 0 when the program ran, 124 when it ran past 60 seconds
// (it is then terminated), 125 on a failure of the runner itself.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

int fail(const char* what) {
    fprintf(stderr, "runner: %s failed: %lu\n", what, (unsigned long)GetLastError());
    return 125;
}

wchar_t* read_utf8_file(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    const DWORD size = GetFileSize(file, nullptr);
    char* bytes = (char*)calloc((size_t)size + 1, 1);
    DWORD read = 0;
    const BOOL ok = bytes && ReadFile(file, bytes, size, &read, nullptr) && read == size;
    CloseHandle(file);
    if (!ok) {
        free(bytes);
        return nullptr;
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)size, nullptr, 0);
    wchar_t* text = (wchar_t*)calloc((size_t)length + 1, sizeof(wchar_t));
    if (text)
        MultiByteToWideChar(CP_UTF8, 0, bytes, (int)size, text, length);
    free(bytes);
    return text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int i = 1;
    const wchar_t* cwd = nullptr;
    for (; i < argc; ++i) {
        if (wcscmp(argv[i], L"--env") == 0 && i + 1 < argc) {
            wchar_t* assignment = argv[++i];
            wchar_t* equals = wcschr(assignment, L'=');
            if (!equals) {
                fprintf(stderr, "runner: --env needs NAME=VALUE\n");
                return 125;
            }
            *equals = 0;
            if (!SetEnvironmentVariableW(assignment, equals + 1))
                return fail("SetEnvironmentVariableW");
        } else if (wcscmp(argv[i], L"--cwd") == 0 && i + 1 < argc) {
            cwd = argv[++i];
        } else {
            break;
        }
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: runner.exe [--env NAME=VALUE]... [--cwd FOLDER] PROGRAM COMMAND-LINE-FILE\n");
        return 125;
    }
    wchar_t* command_line = read_utf8_file(argv[i + 1]);
    if (!command_line)
        return fail("reading the command line");

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(argv[i], command_line, nullptr, nullptr, FALSE, 0, nullptr, cwd, &startup, &process))
        return fail("CreateProcessW");
    free(command_line);

    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 124);
        fprintf(stderr, "runner: the program ran past 60 seconds\n");
        return 124;
    }
    if (waited != WAIT_OBJECT_0)
        return fail("WaitForSingleObject");
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        return fail("GetExitCodeProcess");
    printf("%lu\n", (unsigned long)code);
    fflush(stdout);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
