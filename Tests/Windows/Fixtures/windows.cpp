// Opens top-level windows for paneprobe to find, then serves them until a stop file appears
// (or 60 seconds pass, so that a forgotten fixture never lingers).
//
//   windows.exe READY-FILE STOP-FILE [CLASS TITLE visible|hidden]...
//
// Windows are created in the order given, each 400 x 300 at (40, 30). Once all exist the
// READY-FILE gets, per window, a line "0x<hwnd> <pid>", then a line "order" followed by the
// same handles in the order EnumWindows meets them; it is written whole by a rename.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

namespace {

const ULONGLONG kLifetimeMs = 60000;

HWND created[64];
int created_count = 0;
wchar_t report[65536];
size_t used = 0;

void append(const wchar_t* format, unsigned long long value) {
    const int written = swprintf(report + used, 65536 - used, format, value);
    if (written > 0)
        used += (size_t)written;
}

void append_text(const wchar_t* text) {
    const size_t length = wcslen(text);
    if (used + length < 65536) {
        wmemcpy(report + used, text, length);
        used += length;
    }
}

BOOL CALLBACK list_own(HWND window, LPARAM) {
    for (int i = 0; i < created_count; ++i)
        if (created[i] == window)
            append(L" 0x%llx", (unsigned long long)(ULONG_PTR)window);
    return TRUE;
}

bool register_class(const wchar_t* name) {
    WNDCLASSEXW window_class;
    ZeroMemory(&window_class, sizeof window_class);
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = name;
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || (argc - 3) % 3 != 0 || (argc - 3) / 3 > 64) {
        fprintf(stderr, "usage: windows.exe READY-FILE STOP-FILE [CLASS TITLE visible|hidden]...\n");
        return 125;
    }
    const wchar_t* ready_file = argv[1];
    const wchar_t* stop_file = argv[2];

    for (int i = 3; i < argc; i += 3) {
        const bool visible = wcscmp(argv[i + 2], L"visible") == 0;
        if (!register_class(argv[i])) {
            fprintf(stderr, "windows: RegisterClassExW failed: %lu\n", (unsigned long)GetLastError());
            return 125;
        }
        HWND window = CreateWindowExW(0, argv[i], argv[i + 1], WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 40,
                                      30, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window) {
            fprintf(stderr, "windows: CreateWindowExW failed: %lu\n", (unsigned long)GetLastError());
            return 125;
        }
        created[created_count++] = window;
        append(L"0x%llx", (unsigned long long)(ULONG_PTR)window);
        append(L" %llu\n", (unsigned long long)GetCurrentProcessId());
    }
    append_text(L"order");
    EnumWindows(list_own, 0);
    append_text(L"\n");

    static wchar_t temporary[32768];
    swprintf(temporary, 32768, L"%ls.tmp", ready_file);
    FILE* file = _wfopen(temporary, L"wb");
    if (!file)
        return 125;
    for (size_t i = 0; i < used; ++i)
        fputc((char)report[i], file);
    fclose(file);
    if (!MoveFileExW(temporary, ready_file, MOVEFILE_REPLACE_EXISTING))
        return 125;

    const ULONGLONG deadline = GetTickCount64() + kLifetimeMs;
    SetTimer(nullptr, 0, 50, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER &&
            (GetFileAttributesW(stop_file) != INVALID_FILE_ATTRIBUTES || GetTickCount64() >= deadline))
            break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
