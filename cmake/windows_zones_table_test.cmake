# cmake -DSCRIPT=<generator> -DINPUT=<fixture.xml> -DEXPECTED=<file> -DOUTPUT=<file.cpp>
#   -P windows_zones_table_test.cmake
#
# Runs the zone-table generator on a fixture and fails unless it writes the expected file.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${CMAKE_COMMAND}" "-DINPUT=${INPUT}" "-DOUTPUT=${OUTPUT}" -P "${SCRIPT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed on ${INPUT}")
endif()
file(READ "${OUTPUT}" actual)
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "generated table differs from ${EXPECTED}:\n${actual}")
endif()
