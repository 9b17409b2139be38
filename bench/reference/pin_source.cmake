# Writes one file of the drawing reference: FILE as it stood at COMMIT, with
# its sin, cos, atan2, hypot, exp and pow calls turned into today's portable
# ones (and their header included).
#
#   cmake -DGIT=... -DCOMMIT=... -DFILE=src/battle/x.cpp -DOUT=... -P pin_source.cmake
#
# The reference's scenes run the battle on their own (for up to 1600 s), so
# with the C library's math they would play out differently on Linux and on
# Windows, and differently from today's library.
execute_process(COMMAND ${GIT} show ${COMMIT}:${FILE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git show ${COMMIT}:${FILE} failed")
endif()
string(REGEX REPLACE "std::(sin|cos|atan2|hypot|exp|pow)\\(" "lumarch::pmath::\\1(" pinned "${text}")
if(NOT pinned STREQUAL text)
  set(pinned "#include \"battle/portable_math.hpp\"\n${pinned}")
endif()
file(WRITE ${OUT} "${pinned}")
