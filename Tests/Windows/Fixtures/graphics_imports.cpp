// Stands in for a game's executable in the probe's tests: it imports the entry points of one
// graphics API (chosen at build time) as a real game links them, and never calls them, so the
// import scanner reads a genuine mingw-built image.
//
//   KW_IMPORTS_D3D8, KW_IMPORTS_D3D9, KW_IMPORTS_D3D11 (with DXGI), KW_IMPORTS_D3D12,
//   KW_IMPORTS_OPENGL32
//
// Prototypes are declared here rather than taken from the SDK headers: only the symbol names
// matter to the import table, and x86-64 has one calling convention.

#define KW_ADDRESS(function) reinterpret_cast<const void*>(&function)

extern "C" {
#if defined(KW_IMPORTS_D3D8)
__declspec(dllimport) void* Direct3DCreate8(unsigned version);
#define KW_ENTRY_POINTS KW_ADDRESS(Direct3DCreate8)
#elif defined(KW_IMPORTS_D3D9)
__declspec(dllimport) void* Direct3DCreate9(unsigned version);
#define KW_ENTRY_POINTS KW_ADDRESS(Direct3DCreate9)
#elif defined(KW_IMPORTS_D3D11)
__declspec(dllimport) long D3D11CreateDevice();
__declspec(dllimport) long CreateDXGIFactory1();
#define KW_ENTRY_POINTS KW_ADDRESS(D3D11CreateDevice), KW_ADDRESS(CreateDXGIFactory1)
#elif defined(KW_IMPORTS_D3D12)
__declspec(dllimport) long D3D12CreateDevice();
#define KW_ENTRY_POINTS KW_ADDRESS(D3D12CreateDevice)
#elif defined(KW_IMPORTS_OPENGL32)
__declspec(dllimport) const unsigned char* __stdcall glGetString(unsigned name);
#define KW_ENTRY_POINTS KW_ADDRESS(glGetString)
#else
#error "choose the graphics API to import"
#endif
}

int main(int argc, char**) {
    // Taking the addresses keeps the imports; they are looked at only when asked for, so the
    // program starts even where the API's DLL is missing (it is then loaded, never called).
    const void* volatile entryPoints[] = {KW_ENTRY_POINTS};
    if (argc > 1)
        for (const void* entryPoint : entryPoints)
            if (!entryPoint) return 1;
    return 0;
}
