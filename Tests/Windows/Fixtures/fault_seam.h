// Force-included into test builds of the wrappers. With KW_FAULT naming a fault, the
// matching system call reports failure after doing its real work, so that the wrappers'
// failure paths can run under Wine:
//   wait             WaitForSingleObject gives WAIT_FAILED (ERROR_INVALID_HANDLE)
//   exitcode         GetExitCodeProcess fails and leaves 0 in its output
//   create-error-0   CreateProcessW fails with last error 0 and starts nothing
//   create-error-300 CreateProcessW fails with last error 300 and starts nothing
#pragma once

#include <windows.h>

#include <stdlib.h>
#include <string.h>

static inline bool kw_fault(const char* name) {
    const char* value = getenv("KW_FAULT");
    return value && strcmp(value, name) == 0;
}

static inline DWORD kw_WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const DWORD result = WaitForSingleObject(handle, milliseconds);
    if (kw_fault("wait")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return result;
}

static inline BOOL kw_GetExitCodeProcess(HANDLE process, LPDWORD code) {
    const BOOL result = GetExitCodeProcess(process, code);
    if (kw_fault("exitcode")) {
        *code = 0;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return result;
}

static inline BOOL kw_CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                                     LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                                     LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                     LPPROCESS_INFORMATION information) {
    if (kw_fault("create-error-0")) {
        SetLastError(0);
        return FALSE;
    }
    if (kw_fault("create-error-300")) {
        SetLastError(300);
        return FALSE;
    }
    return CreateProcessW(application, command_line, process_attributes, thread_attributes, inherit, flags,
                          environment, directory, startup, information);
}

#define WaitForSingleObject kw_WaitForSingleObject
#define GetExitCodeProcess kw_GetExitCodeProcess
#define CreateProcessW kw_CreateProcessW
