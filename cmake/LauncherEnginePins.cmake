# The digests and sizes compiled into LauncherEngines/LauncherEngineBuildPins.cpp: the files of the
# engine this build ships (scripts/make-engine-archive lays Debian's Wine out with two launcher
# scripts, written here byte for byte as that script writes them) and the stand-ins for the
# delivered modules, which are Debian's own. A file that is missing leaves its pin empty, and an
# empty pin matches nothing.
set(_kw_wine_lib "/usr/lib/x86_64-linux-gnu/wine")
set(_kw_pin_dir "${CMAKE_CURRENT_BINARY_DIR}/launcher-engine-pins")
file(MAKE_DIRECTORY "${_kw_pin_dir}")
file(WRITE "${_kw_pin_dir}/wine" "#!/bin/sh\n# wine64 re-executes itself through WINELOADER, as Debian's own front end arranges.\n: \"\${WINELOADER:=/usr/lib/wine/wine64}\"\nexport WINELOADER\n# No menu builder: it would write desktop entries and file associations into the home folder.\nWINEDLLOVERRIDES=\"\${WINEDLLOVERRIDES:+\$WINEDLLOVERRIDES;}winemenubuilder.exe=d\"\nexport WINEDLLOVERRIDES\nexec /usr/lib/wine/wine64 \"$@\"\n")
file(WRITE "${_kw_pin_dir}/wineserver" "#!/bin/sh\nexec /usr/lib/wine/wineserver64 -p0 \"$@\"\n")

set(KW_LAUNCHER_ENGINE_PIN_DEFINITIONS "")
function(kw_pin name file)
  if(EXISTS "${file}")
    file(SHA256 "${file}" digest)
    file(SIZE "${file}" bytes)
    list(APPEND KW_LAUNCHER_ENGINE_PIN_DEFINITIONS "KW_PIN_${name}_BYTES=${bytes}" "KW_PIN_${name}_SHA256=\"${digest}\"")
    set(KW_LAUNCHER_ENGINE_PIN_DEFINITIONS "${KW_LAUNCHER_ENGINE_PIN_DEFINITIONS}" PARENT_SCOPE)
  endif()
endfunction()
kw_pin(ENGINE_WINE "${_kw_pin_dir}/wine")
kw_pin(ENGINE_WINESERVER "${_kw_pin_dir}/wineserver")
kw_pin(ENGINE_NTDLL "${_kw_wine_lib}/x86_64-unix/ntdll.so")
kw_pin(WINESERVER "/usr/lib/wine/wineserver64")
kw_pin(ADVAPI64 "${_kw_wine_lib}/x86_64-windows/advapi32.dll")
kw_pin(NTDLL "${_kw_wine_lib}/x86_64-unix/ntdll.so")
kw_pin(NTDLL_DLL64 "${_kw_wine_lib}/x86_64-windows/ntdll.dll")
kw_pin(WINEBUS "${_kw_wine_lib}/x86_64-unix/winebus.so")

# The i386 modules come with libwine:i386, which a machine whose kernel runs no 32-bit code does not
# install. Where they are installed they are measured as the rows above; elsewhere the rows take the
# sizes and digests measured from the libwine:i386 package of the same Debian version as the
# installed 64-bit Wine (apt-get download libwine:i386; dpkg-deb -x), so that a build on any
# machine pins the files its 32-bit-capable peers serve and lay out. Another installed version has
# no recorded row: its pins stay empty, and the delivery names the module as missing.
set(_kw_wine_lib32 "/usr/lib/i386-linux-gnu/wine")
execute_process(COMMAND dpkg-query -W "-f=\${Version}" libwine:amd64
                OUTPUT_VARIABLE _kw_wine_version ERROR_QUIET RESULT_VARIABLE _kw_wine_version_found)
if(NOT _kw_wine_version_found EQUAL 0)
  set(_kw_wine_version "")
endif()
# Measured from libwine_8.0~repack-4_i386.deb.
set(_kw_recorded_i386_version "8.0~repack-4")
set(_kw_recorded_i386_ADVAPI32 1195272 b13ae3f39b7529a9a92621732b5538fbd2844016972346f06f124444cfe7e594)
set(_kw_recorded_i386_NTDLL_DLL32 3006059 7e1ab6c2510bb074b6f42ddcbac815793445f51a072c9d94e7b372d5a854e206)
function(kw_pin_i386 name file)
  if(EXISTS "${file}")
    kw_pin(${name} "${file}")
  elseif(_kw_wine_version STREQUAL _kw_recorded_i386_version)
    list(GET _kw_recorded_i386_${name} 0 bytes)
    list(GET _kw_recorded_i386_${name} 1 digest)
    list(APPEND KW_LAUNCHER_ENGINE_PIN_DEFINITIONS "KW_PIN_${name}_BYTES=${bytes}" "KW_PIN_${name}_SHA256=\"${digest}\"")
  endif()
  set(KW_LAUNCHER_ENGINE_PIN_DEFINITIONS "${KW_LAUNCHER_ENGINE_PIN_DEFINITIONS}" PARENT_SCOPE)
endfunction()
kw_pin_i386(ADVAPI32 "${_kw_wine_lib32}/i386-windows/advapi32.dll")
kw_pin_i386(NTDLL_DLL32 "${_kw_wine_lib32}/i386-windows/ntdll.dll")
# The engine this build provisions carries an i386 half only where the machine has Debian's wine32
# and its i386 modules to lay out, all of them (scripts/make-engine-archive decides the same); the
# engine manifests pin its rows only then.
set(_kw_engine_has_i386 TRUE)
foreach(file "/usr/lib/wine/wine" "${_kw_wine_lib32}/i386-unix/ntdll.so")
  if(NOT EXISTS "${file}")
    set(_kw_engine_has_i386 FALSE)
  endif()
endforeach()
foreach(module ntdll.dll advapi32.dll d3d10core.dll d3d11.dll dxgi.dll winevulkan.dll)
  if(NOT EXISTS "${_kw_wine_lib32}/i386-windows/${module}")
    set(_kw_engine_has_i386 FALSE)
  endif()
endforeach()
if(_kw_engine_has_i386)
  list(APPEND KW_LAUNCHER_ENGINE_PIN_DEFINITIONS "KW_ENGINE_HAS_I386=1")
endif()
