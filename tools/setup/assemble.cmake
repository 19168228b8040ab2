# cmake -DSTUB=<stub> -DPAYLOAD=<application> -DOUTPUT=<setup program> [-DOBJCOPY=<objcopy>] -P assemble.cmake
# Writes OUTPUT = STUB, PAYLOAD, then the trailer: PAYLOAD's size as 20 zero-padded decimal digits
# and the marker "MRVSETUP" (read back by payload.cpp). With OBJCOPY the payload's debugging
# information is left out: what is installed is what users run, and the installer stays well under
# the 200 MiB a signed manifest allows even for a sanitizer build.
foreach(var STUB PAYLOAD OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "assemble.cmake: ${var} is not set")
  endif()
endforeach()
set(stripped "${OUTPUT}.payload")
if(OBJCOPY)
  execute_process(COMMAND ${OBJCOPY} --strip-debug "${PAYLOAD}" "${stripped}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "assemble.cmake: ${OBJCOPY} --strip-debug failed")
  endif()
else()
  file(COPY_FILE "${PAYLOAD}" "${stripped}")
endif()
set(PAYLOAD "${stripped}")
file(SIZE "${PAYLOAD}" size)
string(LENGTH "${size}" digits)
math(EXPR pad "20 - ${digits}")
string(REPEAT "0" ${pad} zeros)
set(trailer "${OUTPUT}.trailer")
file(WRITE "${trailer}" "${zeros}${size}MRVSETUP")
set(partial "${OUTPUT}.part")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${STUB}" "${PAYLOAD}" "${trailer}"
  OUTPUT_FILE "${partial}" RESULT_VARIABLE failed)
file(REMOVE "${trailer}" "${stripped}")
if(failed)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "assemble.cmake: concatenation failed")
endif()
file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(RENAME "${partial}" "${OUTPUT}")
