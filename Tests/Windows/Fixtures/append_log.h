// Appends one line (UTF-8, CRLF) to a log file that several stand-ins may write at once.
#pragma once

#include <windows.h>

#include <stdlib.h>

inline void append_utf8(const wchar_t* path, const wchar_t* text) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // One write per line: appends of several processes never split a line.
    char* bytes = (char*)calloc((size_t)(size > 0 ? size : 1) + 2, 1);
    if (bytes && size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
        bytes[size - 1] = '\r';
        bytes[size] = '\n';
        DWORD written = 0;
        WriteFile(file, bytes, (DWORD)(size + 1), &written, nullptr);
    }
    free(bytes);
    CloseHandle(file);
}
