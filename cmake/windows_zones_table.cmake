# cmake -DINPUT=<windowsZones.xml> -DOUTPUT=<file.cpp> -P windows_zones_table.cmake
#
# Writes the C++ table that maps each Windows time-zone key name to its IANA name: CLDR's
# "001" (world) entry for that key, whose first listed zone is the canonical one. The table is
# sorted by Windows name (byte order) so the lookup can search it by halves.

cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "windows_zones_table.cmake needs -DINPUT=<xml> and -DOUTPUT=<cpp>")
endif()
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "CLDR windowsZones.xml not found at ${INPUT} (install unicode-cldr-core)")
endif()

file(READ "${INPUT}" xml)

# Drop comments first so that a commented-out entry is never taken for a real one.
while(TRUE)
  string(FIND "${xml}" "<!--" open)
  if(open EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${xml}" ${open} -1 rest)
  string(FIND "${rest}" "-->" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${INPUT}: unterminated comment")
  endif()
  math(EXPR after "${open} + ${close} + 3")
  string(SUBSTRING "${xml}" 0 ${open} head)
  string(SUBSTRING "${xml}" ${after} -1 tail)
  set(xml "${head}${tail}")
endwhile()

function(xml_unescape value out)
  string(REPLACE "<:" ";" value "${value}")
  string(REPLACE "&lt;" "<" value "${value}")
  string(REPLACE "&gt;" ">" value "${value}")
  string(REPLACE "&quot;" "\"" value "${value}")
  string(REPLACE "&apos;" "'" value "${value}")
  string(REPLACE "&amp;" "&" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Reads attribute `name` of one element's text; empty when absent.
function(xml_attribute element name out)
  if(element MATCHES "[ \t\r\n]${name}=\"([^\"]*)\"")
    xml_unescape("${CMAKE_MATCH_1}" value)
  elseif(element MATCHES "[ \t\r\n]${name}='([^']*)'")
    xml_unescape("${CMAKE_MATCH_1}" value)
  else()
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# CMake lists are ';'-separated, and entities end in ';': hide them behind "<:", which cannot
# occur inside a well-formed element, until a value is unescaped.
string(REPLACE ";" "<:" xml "${xml}")
string(REGEX MATCHALL "<mapZone[ \t\r\n][^>]*>" elements "${xml}")

# A tab sorts below every character of a key name, so "A B" precedes "A B (C)" as in the
# lookup's byte-order comparison of the names alone.
set(rows "")
set(seen "")
foreach(element IN LISTS elements)
  xml_attribute("${element}" territory territory)
  if(NOT territory STREQUAL "001")
    continue()
  endif()
  xml_attribute("${element}" other windows_name)
  xml_attribute("${element}" type zones)
  string(STRIP "${zones}" zones)
  string(REGEX REPLACE "[ \t\r\n].*" "" iana "${zones}")
  if(windows_name STREQUAL "" OR iana STREQUAL "")
    message(FATAL_ERROR "${INPUT}: incomplete entry ${element}")
  endif()
  if(windows_name MATCHES "[;\t\\\\\"]" OR iana MATCHES "[;\t\\\\\"]")
    message(FATAL_ERROR "${INPUT}: unexpected character in ${element}")
  endif()
  list(FIND seen "${windows_name}" index)
  if(NOT index EQUAL -1)
    message(FATAL_ERROR "${INPUT}: two world entries for \"${windows_name}\"")
  endif()
  list(APPEND seen "${windows_name}")
  list(APPEND rows "${windows_name}\t${iana}")
endforeach()

list(LENGTH rows count)
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no mapZone entries of territory 001")
endif()
list(SORT rows COMPARE STRING CASE SENSITIVE ORDER ASCENDING)

set(body "")
foreach(row IN LISTS rows)
  string(FIND "${row}" "\t" tab)
  string(SUBSTRING "${row}" 0 ${tab} windows_name)
  math(EXPR iana_start "${tab} + 1")
  string(SUBSTRING "${row}" ${iana_start} -1 iana)
  string(APPEND body "    {\"${windows_name}\", \"${iana}\"},\n")
endforeach()

set(content "// Generated at build time from CLDR's windowsZones.xml by cmake/windows_zones_table.cmake.
#include \"platform/windows_zones.h\"

namespace velmora::platform {

std::span<const WindowsZone> windows_zone_table() {
  static constexpr WindowsZone kTable[] = {
${body}  };
  return kTable;
}

}  // namespace velmora::platform
")

file(WRITE "${OUTPUT}" "${content}")
