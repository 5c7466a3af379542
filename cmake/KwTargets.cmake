# Warnings every target of ours carries.
function(kw_target_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports -Wrestrict inside libstdc++'s own std::string concatenation when optimising
    # (a known false positive of that release); it says nothing about our code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
    # At the release build's -O3 it also reports members of a temporary aggregate made with
    # defaults (`LauncherEngineCopies(workspace, {})`, a request with designated fields) as "maybe
    # used uninitialized" in the clean-up that an exception thrown while building it would run:
    # that clean-up destroys only the members already built, so the report is wrong.
    # The ci build, at -O2, keeps the check.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
  endif()
endfunction()

# Sanitizer and fuzzer flags for the libFuzzer build, the one place they are written. A library
# gets the coverage instrumentation only (fuzzer-no-link) and hands the sanitizer runtimes to
# every program that links it, test programs and benchmarks included, so that a build with tests
# and fuzzers both on still links. A fuzz program (MAIN) links libFuzzer and its main as well.
set(KW_SANITIZERS "address,undefined")
# Undefined behaviour ends the run like a crash, so libFuzzer keeps the input and the step fails.
# Line tables are all a sanitizer's stack trace needs; full debug information cost a tenth more
# of the fuzz build's compile.
set(KW_SANITIZER_COMPILE_FLAGS -fno-sanitize-recover=undefined -gline-tables-only -O1)
function(kw_fuzz_flags target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "MAIN" "" "")
  if(ARG_MAIN)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,${KW_SANITIZERS} ${KW_SANITIZER_COMPILE_FLAGS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,${KW_SANITIZERS})
  else()
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,${KW_SANITIZERS} ${KW_SANITIZER_COMPILE_FLAGS})
    target_link_options(${target} INTERFACE -fsanitize=${KW_SANITIZERS})
  endif()
endfunction()

# Unity build: a target's sources are compiled as one translation unit per folder (at most
# KW_UNITY_BATCH_SIZE sources each), so the heavy headers (json, GoogleTest, Qt, the standard
# library) are parsed and their templates instantiated once per folder instead of once per file:
# it cut the compile by more than half. Batches never cross a folder, so helpers in anonymous
# namespaces need names of their own only within their folder; a file added in one folder
# regroups only its neighbours. The batch files include their sources by paths relative to
# themselves: a clone at another path makes the same batch files, and the compiler cache serves
# them. The `dev` preset compiles each source alone. A source that must stand alone sets the
# source property KW_UNITY_SKIP; call kw_unity after a target's source properties are set.
option(KW_UNITY_BUILD "Compile each folder's sources as one translation unit" ON)
set(KW_UNITY_BATCH_SIZE 48 CACHE STRING "Sources a unity batch holds at most")
function(kw_unity target)
  if(NOT KW_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unity_dir "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    # A source with flags of its own (or made during the build) is compiled alone.
    get_source_file_property(skip "${source}" KW_UNITY_SKIP)
    get_source_file_property(generated "${source}" GENERATED)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    if(skip OR generated OR definitions OR options)
      continue()
    endif()
    get_filename_component(folder "${source}" DIRECTORY)
    file(RELATIVE_PATH folder_key "${CMAKE_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${folder_key}" folder_key)
    list(APPEND folders "${folder_key}")
    list(APPEND "members_${folder_key}" "${source}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(batches "")
  foreach(folder_key IN LISTS folders)
    set(index 0)
    set(count 0)
    set(content "")
    set(members ${members_${folder_key}})
    list(LENGTH members total)
    # Even batches: a folder of seventeen makes two of nine and eight, not twelve and five.
    math(EXPR batch_count "(${total} + ${KW_UNITY_BATCH_SIZE} - 1) / ${KW_UNITY_BATCH_SIZE}")
    math(EXPR batch_size "(${total} + ${batch_count} - 1) / ${batch_count}")
    set(seen 0)
    foreach(source IN LISTS members)
      file(RELATIVE_PATH relative "${unity_dir}" "${source}")
      string(APPEND content "#include \"${relative}\"\n")
      set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR count "${count} + 1")
      math(EXPR seen "${seen} + 1")
      if(count EQUAL batch_size OR seen EQUAL total)
        set(batch "${unity_dir}/${folder_key}_${index}.cpp")
        file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
        list(APPEND batches "${batch}")
        math(EXPR index "${index} + 1")
        set(count 0)
        set(content "")
      endif()
    endforeach()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  # GCC warns of a type from an anonymous namespace used by one outside it (a test fixture and its
  # TEST_F classes) whenever the code is not in the main file, taking it for a header; in a batch
  # no source is the main file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Code layout of what we ship. Libraries put each function and datum in a section of its own (a
# compile option they hand to nothing that links them), so that a program's link drops what it
# never reaches: a sixteenth of the application's code. Programs also pack their relative
# relocations (one word a run instead of 24 bytes each, all read at every start; the loader needs
# glibc 2.36), get an optimised symbol hash (-O1) and need only the libraries they call.
#
# A program given an ORDER file (one symbol a line, the functions its start runs, in the order they
# first ran) is linked with lld, which lays those functions out first and together: the start then
# touches under a megabyte of code instead of pages all over the program, and fault-around maps
# little of the rest. scripts/startup-order writes the file from a profile of the start; a
# name the program no longer has is passed over, so a stale file costs speed, never correctness.
# GNU ld has no such order: without an lld of version 15 or later (packed relocations) the program
# links as before, with the order unused.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--gc-sections" KW_LINKER_GC_SECTIONS)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KW_LINKER_PACK_RELATIVE_RELOCS)
find_program(KW_LLD NAMES ld.lld-16 ld.lld-17 ld.lld-18 ld.lld-19 ld.lld-15 ld.lld
             DOC "The lld that links programs in their start-up order (version 15 or later)")
set(KW_ORDERING_LINK_OPTIONS "")
if(KW_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  execute_process(COMMAND "${KW_LLD}" --version OUTPUT_VARIABLE kw_lld_version ERROR_QUIET)
  if(kw_lld_version MATCHES "LLD ([0-9]+)\\." AND CMAKE_MATCH_1 GREATER_EQUAL 15)
    # GCC 12 picks its linker by name only (-fuse-ld=lld runs `ld.lld`, looked for first in the
    # -B folders): a folder of the build holds that name for the lld found, whatever its suffix.
    set(kw_lld_dir "${CMAKE_BINARY_DIR}/lld")
    file(MAKE_DIRECTORY "${kw_lld_dir}")
    file(CREATE_LINK "${KW_LLD}" "${kw_lld_dir}/ld.lld" SYMBOLIC)
    set(kw_lld_options "-B${kw_lld_dir}" -fuse-ld=lld -Wl,--no-warn-symbol-ordering)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${kw_lld_options})
    check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KW_LLD_LINKS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(KW_LLD_LINKS)
      set(KW_ORDERING_LINK_OPTIONS ${kw_lld_options})
    endif()
  endif()
endif()
if(NOT KW_ORDERING_LINK_OPTIONS)
  message(STATUS "No lld 15 or later: programs link without their start-up order")
endif()
function(kw_code_layout target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "ORDER" "")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  if(APPLE)
    target_link_options(${target} PRIVATE -Wl,-dead_strip)
    return()
  endif()
  if(KW_LINKER_GC_SECTIONS)
    target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-O1 -Wl,--as-needed)
  endif()
  if(KW_LINKER_PACK_RELATIVE_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  if(ARG_ORDER AND KW_ORDERING_LINK_OPTIONS)
    target_link_options(${target} PRIVATE ${KW_ORDERING_LINK_OPTIONS} "-Wl,--symbol-ordering-file=${ARG_ORDER}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${ARG_ORDER}")
  endif()
endfunction()
