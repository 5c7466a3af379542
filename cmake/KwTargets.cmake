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
