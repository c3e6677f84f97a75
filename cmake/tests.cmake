# GoogleTest programs, few and shared: see docs/design.md "Tests".

# What the tests labelled `threads` need: the ThreadSanitizer tree builds this target (its build
# preset), so a new program with that label joins without touching the preset.
add_custom_target(velmora_threads_tests)

# Debug information for test code and test equipment: line tables and functions only (-g1), which
# is what a failure's backtrace and a sanitizer's report read; full information costs a file a
# fifth more compile time and several times the object size. The product's code keeps the tree's
# level.
set(VELMORA_TEST_DEBUG_INFO "$<$<CONFIG:Debug,RelWithDebInfo>:-g1>")
# The tests' own sources are also optimised less (-Og) in an optimised tree: most of their compile
# time goes to optimising assertion and fixture code, which nobody times. The code under test
# and the test equipment (which the benchmarks time too) keep the tree's level.
set(VELMORA_TEST_SOURCE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>"
                                ${VELMORA_TEST_DEBUG_INFO})

if(NOT WIN32 AND BUILD_TESTING)
  # GoogleTest and the standard headers most tests include, compiled once per tree and reused by
  # every test's sources: parsing gtest.h alone costs a test file 1.5 to 3 CPU-seconds. The
  # donor's flags match those of the tests' sources, or the compiler would not take it.
  file(WRITE "${CMAKE_BINARY_DIR}/velmora_test_pch.cpp" "// The test headers' donor (cmake/tests.cmake).\n")
  add_library(velmora_test_pch OBJECT "${CMAKE_BINARY_DIR}/velmora_test_pch.cpp")
  target_link_libraries(velmora_test_pch PUBLIC GTest::gtest)
  target_compile_options(velmora_test_pch PRIVATE ${VELMORA_TEST_SOURCE_OPTIONS})
  target_precompile_headers(velmora_test_pch PRIVATE <gtest/gtest.h> <filesystem> <fstream>
                                                     <thread> <chrono> <mutex>)
endif()

# velmora_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [PROPERTIES ...]): GoogleTest cases
# registered with CTest (native builds only). LABELS default to `unit`. Tests are discovered when
# ctest runs, so building never runs them; each case keeps its name Suite.Name.
#
# The cases of one folder with the same labels share one program, <folder>[_<label>...]_tests
# (the folder's name itself left out of the labels): a tree links a few programs per layer
# instead of one per NAME, and a unity build compiles the program's sources a batch at a time.
# NAME is an interface library the program links: what NAME needs reaches the program through
# it, as INTERFACE usage (target_compile_definitions(NAME INTERFACE ...)), so a definition holds
# for every source of the program. A NAME with PROPERTIES (name value ..., set on each of its
# cases) is a program of its own, NAME_program, since the properties are its alone.
function(velmora_add_test name)
  if(WIN32 OR NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  set(labels unit)
  if(arg_LABELS)
    set(labels ${arg_LABELS})
  endif()
  list(REMOVE_DUPLICATES labels)

  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${arg_LIBS} GTest::gtest GTest::gmock)
  if(arg_PROPERTIES)
    set(program ${name}_program)
  else()
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(program ${folder})
    foreach(label ${labels})
      if(NOT label STREQUAL folder)
        string(APPEND program _${label})
      endif()
    endforeach()
    string(APPEND program _tests)
  endif()

  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gtest_main)
    target_compile_options(${program} PRIVATE ${VELMORA_TEST_SOURCE_OPTIONS})
    target_precompile_headers(${program} REUSE_FROM velmora_test_pch)
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 ${arg_PROPERTIES})
    # Labels are set by a file ctest reads after the discovered tests: gtest_discover_tests
    # passes PROPERTIES on as a flat list, so a test with two labels would get the first alone.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake")
    file(WRITE "${labels_file}"
         "if(${program}_TESTS)\n"
         "  set_tests_properties(\${${program}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    if("threads" IN_LIST labels)
      add_dependencies(velmora_threads_tests ${program})
    endif()
  endif()
  target_sources(${program} PRIVATE ${arg_SOURCES})
  target_link_libraries(${program} PRIVATE ${name})
endfunction()
