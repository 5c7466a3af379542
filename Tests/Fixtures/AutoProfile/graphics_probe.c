/* A tiny Windows program whose import table names one graphics API, built by the automatic
   profile tests with mingw. It is never run: the calls only make the linker import them. */
#include <windows.h>

#if defined(USE_D3D9)
#include <d3d9.h>
#elif defined(USE_D3D11)
#include <d3d11.h>
#elif defined(USE_D3D12)
#include <d3d12.h>
#include <dxgi.h>
#elif defined(USE_DXGI)
#include <dxgi.h>
#elif defined(USE_OPENGL)
#include <GL/gl.h>
#elif defined(USE_VULKAN)
/* The import library comes from vulkan-1.def through dlltool; no Vulkan headers are needed. */
__declspec(dllimport) int vkCreateInstance(const void *createInfo, const void *allocator, void **instance);
#endif

#ifndef PADDING
#define PADDING 1
#endif

/* Initialised data, so the file grows by PADDING bytes and sizes can be chosen. */
static volatile const unsigned char padding[PADDING] = {1};

int main(int argc, char **argv) {
    static const GUID anyIID = {0};
    void *object = 0;
    int result = padding[0] + (argv != 0);
    if (argc < 1000) return result;
#if defined(USE_D3D9)
    result += Direct3DCreate9(D3D_SDK_VERSION) != 0;
#elif defined(USE_D3D11)
    result += (int)D3D11CreateDevice(0, D3D_DRIVER_TYPE_HARDWARE, 0, 0, 0, 0, D3D11_SDK_VERSION, 0, 0, 0);
#elif defined(USE_D3D12)
    result += (int)D3D12CreateDevice(0, D3D_FEATURE_LEVEL_11_0, &anyIID, &object);
    result += (int)CreateDXGIFactory1(&anyIID, &object);
#elif defined(USE_DXGI)
    /* Loads its renderer by name at run time: only dxgi.dll is imported. */
    result += LoadLibraryA("d3d11.dll") != 0;
    result += (int)CreateDXGIFactory1(&anyIID, &object);
#elif defined(USE_OPENGL)
    result += glGetString(GL_VENDOR) != 0;
#elif defined(USE_VULKAN)
    result += vkCreateInstance(0, 0, &object);
#endif
    return result + (object != 0);
}
