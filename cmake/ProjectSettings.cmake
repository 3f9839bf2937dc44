set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Every target compiles as a unity build, 16 source files to a unit: the files of a folder share
# most of what they instantiate, and this halves a full build (CI must stay short on two cores).
# So a name in a file's anonymous namespace must not repeat in another file of the same folder.
# -DCMAKE_UNITY_BUILD=OFF builds file by file.
set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile each target in batches of source files")
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# lmr_add_library(<folder> DEPENDS <targets...>): one static library from every source of
# src/<folder> and its linux/ sub-folder (when present).
function(lmr_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target lmr_${folder})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  lmr_set_warnings(${target})
endfunction()
