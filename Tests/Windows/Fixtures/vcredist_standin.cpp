// Stands in for Microsoft's Visual C++ redistributable installer. With "/install" it puts the
// runtime's witness in place, as the real installer does: it copies itself to
// %WINDIR%\system32\vcruntime140.dll (a native file, not Wine's builtin stand-in), prints one
// line and exits 0. Anything else exits 2.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    bool install = false;
    for (int i = 1; i < argc; ++i)
        if (wcscmp(argv[i], L"/install") == 0) install = true;
    if (!install) return 2;

    wchar_t self[MAX_PATH], target[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 3;
    const UINT length = GetSystemDirectoryW(target, MAX_PATH);
    if (length == 0 || length + 20 >= MAX_PATH) return 4;
    wcscat(target, L"\\vcruntime140.dll");
    if (!CopyFileW(self, target, FALSE)) return 5;
    printf("vcredist stand-in: runtime installed\n");
    fflush(stdout);
    return 0;
}
