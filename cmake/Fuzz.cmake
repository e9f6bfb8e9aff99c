# The libFuzzer targets, built with clang when QUORLAN_FUZZ is ON
# (tools/fuzz.sh sets both): quorlan_fuzz runs the whole job on disk, and
# quorlan_fuzz_<name> (QUORLAN_FUZZ_TARGETS) run one conversion or the
# command interpreter in memory. They link their own copy of the library,
# compiled with coverage instrumentation and AddressSanitizer plus
# UndefinedBehaviorSanitizer, so the normal build is left as it is.
option(QUORLAN_FUZZ "Build the libFuzzer target quorlan_fuzz (clang only)" OFF)

if(QUORLAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORLAN_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  set(quorlan_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)

  get_target_property(quorlan_core_sources quorlan_core SOURCES)
  add_library(quorlan_core_fuzz STATIC ${quorlan_core_sources})
  target_include_directories(quorlan_core_fuzz PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(quorlan_core_fuzz PUBLIC ${quorlan_fuzz_flags} -fsanitize=fuzzer-no-link)
  quorlan_warnings(quorlan_core_fuzz)

  add_executable(quorlan_fuzz fuzz/job_fuzzer.cpp)
  target_link_libraries(quorlan_fuzz PRIVATE quorlan_core_fuzz)
  target_link_options(quorlan_fuzz PRIVATE ${quorlan_fuzz_flags} -fsanitize=fuzzer)
  quorlan_warnings(quorlan_fuzz)

  # name:enumerator of QUORLAN_FUZZ_TARGET in fuzz/memory_fuzzer.cpp
  set(quorlan_memory_fuzzers outline:kOutline drill:kDrill mask:kMask drilled:kDrilled
      moved:kMoved script:kScript)
  set(QUORLAN_FUZZ_TARGETS quorlan_fuzz)
  foreach(pair IN LISTS quorlan_memory_fuzzers)
    string(REPLACE ":" ";" parts ${pair})
    list(GET parts 0 name)
    list(GET parts 1 enumerator)
    add_executable(quorlan_fuzz_${name} fuzz/memory_fuzzer.cpp)
    target_compile_definitions(quorlan_fuzz_${name} PRIVATE QUORLAN_FUZZ_TARGET=${enumerator})
    target_link_libraries(quorlan_fuzz_${name} PRIVATE quorlan_core_fuzz)
    target_link_options(quorlan_fuzz_${name} PRIVATE ${quorlan_fuzz_flags} -fsanitize=fuzzer)
    quorlan_warnings(quorlan_fuzz_${name})
    list(APPEND QUORLAN_FUZZ_TARGETS quorlan_fuzz_${name})
  endforeach()
  add_custom_target(quorlan_fuzzers DEPENDS ${QUORLAN_FUZZ_TARGETS})
endif()
