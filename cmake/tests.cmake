# GoogleTest programs, few and shared: see docs/design.md "Tests".

# What the tests labelled `threads` need: the ThreadSanitizer tree builds this target (its build
# preset), so a new program with that label joins without touching the preset.
add_custom_target(velmora_threads_tests)

# velmora_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [PROPERTIES ...]): GoogleTest cases
# registered with CTest (native builds only). LABELS default to `unit`. Tests are discovered when
# ctest runs, so building never runs them; each case keeps its name Suite.Name.
#
# NAME is an object library holding SOURCES, so target_compile_definitions(NAME ...) and the
# like still reach them. The cases of one folder with the same labels share one program,
# <folder>[_<label>...]_tests (the folder's name itself left out of the labels): a tree links a
# few programs per layer instead of one per NAME. A NAME with PROPERTIES (name value ..., set on
# each of its cases) is a program of its own under that name, since the properties are its alone.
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

  if(arg_PROPERTIES)
    add_executable(${name} ${arg_SOURCES})
    set(program ${name})
  else()
    add_library(${name} OBJECT ${arg_SOURCES})
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(program ${folder})
    foreach(label ${labels})
      if(NOT label STREQUAL folder)
        string(APPEND program _${label})
      endif()
    endforeach()
    string(APPEND program _tests)
  endif()
  target_link_libraries(${name} PUBLIC ${arg_LIBS} GTest::gtest GTest::gmock)

  if(TARGET ${program} AND NOT program STREQUAL name)
    target_link_libraries(${program} PRIVATE ${name})
    return()
  endif()
  if(NOT program STREQUAL name)
    add_executable(${program})
    target_link_libraries(${program} PRIVATE ${name})
  endif()
  target_link_libraries(${program} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${arg_PROPERTIES})
  # Labels are set by a file ctest reads after the discovered tests: gtest_discover_tests passes
  # PROPERTIES on as a flat list, so a test with two labels would get the first alone.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake")
  file(WRITE "${labels_file}"
       "if(${program}_TESTS)\n"
       "  set_tests_properties(\${${program}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  if("threads" IN_LIST labels)
    add_dependencies(velmora_threads_tests ${program})
  endif()
endfunction()
