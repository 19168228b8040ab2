# cmake -DSTUB=<stub> -DPAYLOAD=<application> -DOUTPUT=<setup program> -P assemble.cmake
# Writes OUTPUT = STUB, PAYLOAD, then the trailer: PAYLOAD's size as 20 zero-padded decimal digits
# and the marker "MRVSETUP" (read back by payload.cpp).
foreach(var STUB PAYLOAD OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "assemble.cmake: ${var} is not set")
  endif()
endforeach()
file(SIZE "${PAYLOAD}" size)
string(LENGTH "${size}" digits)
math(EXPR pad "20 - ${digits}")
string(REPEAT "0" ${pad} zeros)
set(trailer "${OUTPUT}.trailer")
file(WRITE "${trailer}" "${zeros}${size}MRVSETUP")
set(partial "${OUTPUT}.part")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${STUB}" "${PAYLOAD}" "${trailer}"
  OUTPUT_FILE "${partial}" RESULT_VARIABLE failed)
file(REMOVE "${trailer}")
if(failed)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "assemble.cmake: concatenation failed")
endif()
file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(RENAME "${partial}" "${OUTPUT}")
