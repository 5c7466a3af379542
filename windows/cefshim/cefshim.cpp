// cefshim: installed as Steam's "steamwebhelper.exe". Starts Steam's own helper, kept beside
// it as "steamwebhelper_real.exe", with flags that keep Chromium off the sandbox and the GPU
// in front of the arguments it was given, waits for it and ends with its exit code.
//
// Every failure of its own ends it with 1. With CEFSHIM_DEBUG set to a non-empty value it
// appends a trace to "wrapper-debug.log" beside itself.

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

const wchar_t kChildName[] = L"steamwebhelper_real.exe";
const size_t kChildNameLength = 23;
const wchar_t kFlags[] = L"--no-sandbox --in-process-gpu --disable-gpu";
const size_t kFlagsLength = 43;
const wchar_t kLogName[] = L"wrapper-debug.log";
const size_t kLogNameLength = 17;
const DWORD kPathCapacity = 260;

FILE* dbg = nullptr;

void debug_log(const wchar_t* format, ...) {
    if (!dbg)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfwprintf(dbg, format, arguments);
    va_end(arguments);
    fflush(dbg);
}

// Tracing is best effort: any failure here leaves it off and changes nothing else.
void open_trace(const wchar_t* self_path) {
    const wchar_t* flag = _wgetenv(L"CEFSHIM_DEBUG");
    if (!flag || !*flag)
        return;
    const size_t self_length = wcslen(self_path);
    if (self_length + 16 >= kPathCapacity)
        return;
    wchar_t log_path[kPathCapacity];
    wmemcpy(log_path, self_path, self_length + 1);
    wchar_t* backslash = wcsrchr(log_path, L'\\');
    if (!backslash)
        return;
    const size_t name_start = (size_t)(backslash - log_path) + 1;
    if (name_start + kLogNameLength + 1 > kPathCapacity)
        return;
    wmemcpy(log_path + name_start, kLogName, kLogNameLength + 1);
    dbg = _wfopen(log_path, L"a");
}

// The part of the command line after the program name: the first plain space outside
// double quotes ends the name (a tab does not), and the spaces after it are skipped.
const wchar_t* argument_tail(const wchar_t* line) {
    if (!line)
        return L"";
    bool quoted = false;
    for (const wchar_t* p = line; *p; ++p) {
        if (*p == L'"') {
            quoted = !quoted;
        } else if (*p == L' ' && !quoted) {
            while (*p == L' ')
                ++p;
            return p;
        }
    }
    return L"";
}

int finish(int status) {
    if (dbg) {
        fclose(dbg);
        dbg = nullptr;
    }
    return status;
}

} // namespace

int wmain(int, wchar_t**) {
    wchar_t own_path[kPathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, own_path, kPathCapacity);
    if (length < 1 || length > kPathCapacity - 1)
        return 1;

    wchar_t self_path[kPathCapacity] = {0};
    wmemcpy(self_path, own_path, length);
    wchar_t* backslash = wcsrchr(own_path, L'\\');
    if (!backslash)
        return 1;
    backslash[1] = 0;
    const size_t folder_length = wcslen(own_path);

    wchar_t* child_path = (wchar_t*)calloc(folder_length + kChildNameLength + 1, sizeof(wchar_t));
    if (!child_path)
        return 1;
    wmemcpy(child_path, own_path, folder_length);
    wmemcpy(child_path + folder_length, kChildName, kChildNameLength);

    open_trace(self_path);
    debug_log(L"[wrapper] self=%ls\n", self_path);
    debug_log(L"[wrapper] real=%ls\n", child_path);

    const wchar_t* tail = argument_tail(GetCommandLineW());
    debug_log(L"[wrapper] forwarded args=%ls\n", tail);

    const size_t capacity = wcslen(child_path) + kFlagsLength + wcslen(tail) + 8;
    wchar_t* command_line = (wchar_t*)calloc(capacity, sizeof(wchar_t));
    if (!command_line) {
        free(child_path);
        return finish(1);
    }
    swprintf(command_line, capacity, L"\"%ls\" %ls %ls", child_path, kFlags, tail);
    debug_log(L"[wrapper] invoking: %ls\n", command_line);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(child_path, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        debug_log(L"[wrapper] CreateProcessW failed: %lu\n", GetLastError());
        free(command_line);
        free(child_path);
        return finish(1);
    }

    // A wait or an exit-code read that fails is a failure of ours, never the child's success.
    DWORD exit_code = 1;
    const DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        debug_log(L"[wrapper] WaitForSingleObject failed: %lu\n", waited == WAIT_FAILED ? GetLastError() : waited);
    } else {
        DWORD child_code = 0;
        if (GetExitCodeProcess(process.hProcess, &child_code)) {
            exit_code = child_code;
            debug_log(L"[wrapper] child exited with %lu\n", exit_code);
        } else {
            debug_log(L"[wrapper] GetExitCodeProcess failed: %lu\n", GetLastError());
        }
    }

    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    free(command_line);
    free(child_path);
    return finish((int)exit_code);
}
