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
