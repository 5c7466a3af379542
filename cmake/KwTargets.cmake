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

# Sanitizer and fuzzer flags for the libFuzzer build.
function(kw_fuzz_flags target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -g -O1)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endfunction()
