# Sanitizer and fuzzing builds, each in a build folder of its own (tools/test.sh, tools/fuzz.sh).
#   PLM_SANITIZE  "address;undefined" or "thread": instruments every target; a report ends the
#                 process (no recovery), so a test that triggers one fails.
#   PLM_FUZZ      ON: also builds the libFuzzer targets of fuzz/ (clang only); the libraries get
#                 the fuzzer's coverage instrumentation.
#   PLM_DISPLAY_TESTS / PLM_BENCHMARKS  OFF leaves the display tests / benchmarks out.
set(PLM_SANITIZE "" CACHE STRING "sanitizers for the whole build: address;undefined or thread")
option(PLM_FUZZ "build the libFuzzer targets in fuzz/ (needs clang)" OFF)
option(PLM_DISPLAY_TESTS "build the display tests" ON)
option(PLM_BENCHMARKS "build the benchmarks" ON)

if(PLM_SANITIZE)
  list(JOIN PLM_SANITIZE "," plm_sanitizers)
  add_compile_options(-fsanitize=${plm_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${plm_sanitizers})
  # No vptr check: the executable exports its symbols for it, so JavaScriptCore (built without
  # RTTI) releases its shared_ptr blocks through our instrumented copy of libstdc++'s code, which
  # then cannot read their type and ends the process. The code of ours has no class hierarchy.
  if("undefined" IN_LIST PLM_SANITIZE)
    add_compile_options(-fno-sanitize=vptr)
    add_link_options(-fno-sanitize=vptr)
  endif()
endif()

if(PLM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLM_FUZZ needs clang (configure with CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
