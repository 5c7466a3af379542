# Warnings every target of ours carries.
function(kw_target_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()

# Sanitizer and fuzzer flags for the libFuzzer build.
function(kw_fuzz_flags target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -g -O1)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endfunction()
