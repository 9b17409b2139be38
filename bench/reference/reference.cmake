# The battle library as it stood before the frame-cost work, compiled from git
# at build time into namespace lumarch_ref, so benchmarks and pixel tests can put
# today's renderer beside the pinned one in one process.
include_guard(GLOBAL)

set(LUMARCH_REFERENCE_COMMIT ac58a0dbf9d6ccaadfc7e315302d19b4bb203ed4
    CACHE STRING "Commit whose battle library is the drawing reference")
# Without that commit (a shallow clone, a source archive) the reference targets
# are left out and LUMARCH_REFERENCE_FOUND says so; everything else still builds.
set(LUMARCH_REFERENCE_FOUND FALSE)
find_package(Git QUIET)
set(reference_status 1)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} ls-tree --name-only ${LUMARCH_REFERENCE_COMMIT} src/battle/
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE reference_files OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE reference_status ERROR_QUIET)
endif()
if(NOT reference_status EQUAL 0 OR reference_files STREQUAL "")
  message(WARNING "Drawing reference commit ${LUMARCH_REFERENCE_COMMIT} is not in the git history: "
                  "the reference pixel tests and benchmarks are left out")
  return()
endif()
set(LUMARCH_REFERENCE_FOUND TRUE)
string(REPLACE "\n" ";" reference_files "${reference_files}")

set(reference_root ${CMAKE_BINARY_DIR}/reference)
set(reference_sources)
set(reference_outputs)
# Each file is pinned with its sin, cos, atan2, hypot, exp and pow calls turned
# into today's portable ones (pin_source.cmake): the reference keeps its drawing
# as it stood and shares today's math, so both simulate the same battle on every
# platform. portable_math.cpp is compiled in (with the same floating-point
# options as in src/) and its header copied beside the pinned ones.
set(pin_script ${CMAKE_CURRENT_LIST_DIR}/pin_source.cmake)
foreach(file IN LISTS reference_files)
  set(out ${reference_root}/${file})
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${reference_root}/src/battle
                     COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DCOMMIT=${LUMARCH_REFERENCE_COMMIT}
                             -DFILE=${file} -DOUT=${out} -P ${pin_script}
                     DEPENDS ${pin_script}
                     WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                     COMMENT "Pinning ${file} of the drawing reference"
                     VERBATIM)
  list(APPEND reference_outputs ${out})
  if(file MATCHES "\\.cpp$")
    list(APPEND reference_sources ${out})
  endif()
endforeach()

# The pinned files include it as "battle/portable_math.hpp", today's source as "base/".
set(portable_math_header ${reference_root}/src/battle/portable_math.hpp)
set(portable_math_base_header ${reference_root}/src/base/portable_math.hpp)
add_custom_command(OUTPUT ${portable_math_header} ${portable_math_base_header}
                   COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/src/base/portable_math.hpp
                           ${portable_math_header}
                   COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/src/base/portable_math.hpp
                           ${portable_math_base_header}
                   DEPENDS ${PROJECT_SOURCE_DIR}/src/base/portable_math.hpp
                   COMMENT "Copying the portable math header beside the drawing reference"
                   VERBATIM)
set(portable_math_source ${PROJECT_SOURCE_DIR}/src/base/portable_math.cpp)
set_source_files_properties(${portable_math_source} PROPERTIES
  COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU,Clang>:-ffp-contract=off>")

add_library(battle_reference STATIC ${reference_sources} ${reference_outputs} ${portable_math_source}
            ${portable_math_header} ${portable_math_base_header})
target_include_directories(battle_reference BEFORE PUBLIC ${reference_root}/src)
# Every symbol moves to its own namespace, so both libraries link into one program.
target_compile_definitions(battle_reference PRIVATE lumarch=lumarch_ref)
# cairo's imported target belongs to src/; this file is included from other folders.
find_package(PkgConfig REQUIRED)
pkg_check_modules(REFERENCE_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(battle_reference PUBLIC PkgConfig::REFERENCE_CAIRO)

# The benchmark scenes, built once against each library.
# Users see only the namespace-neutral header scene_frames.hpp.
function(lumarch_scene_frames name battle_library)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/bench/scene_frames.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/scenes)
  target_link_libraries(${name} PRIVATE ${battle_library} PUBLIC PkgConfig::REFERENCE_CAIRO)
endfunction()
lumarch_scene_frames(scene_frames battle)
lumarch_scene_frames(scene_frames_reference battle_reference)
target_compile_definitions(scene_frames_reference PRIVATE lumarch=lumarch_ref)
