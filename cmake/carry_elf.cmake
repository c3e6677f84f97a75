# cmake -DPATCHELF=<patchelf> -DINPUT=<file> -DOUTPUT=<file> -P carry_elf.cmake
#
# Copies a program or library of Debian's adb to OUTPUT, and where it names a run path (Debian's
# private library folder) replaces it with $ORIGIN: the copies then find each other in whatever
# folder they are written to. Files without a run path are copied unchanged.
set(temporary "${OUTPUT}.tmp")
file(COPY_FILE "${INPUT}" "${temporary}")
execute_process(COMMAND "${PATCHELF}" --print-rpath "${temporary}"
                OUTPUT_VARIABLE rpath OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "patchelf --print-rpath ${INPUT} failed")
endif()
if(NOT rpath STREQUAL "")
  execute_process(COMMAND "${PATCHELF}" --set-rpath "$ORIGIN" "${temporary}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "patchelf --set-rpath ${INPUT} failed")
  endif()
endif()
file(RENAME "${temporary}" "${OUTPUT}")
