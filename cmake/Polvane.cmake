# Small helpers shared by every folder of the build.

# Adds each listed folder that has a CMakeLists.txt.
function(polvane_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory("${CMAKE_SOURCE_DIR}/${dir}" "${CMAKE_BINARY_DIR}/${dir}")
    endif()
  endforeach()
endfunction()

# Adds every direct subfolder of PARENT that has a CMakeLists.txt, in name order.
function(polvane_add_subdirs_glob parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/${parent}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/${child}"
       AND EXISTS "${CMAKE_SOURCE_DIR}/${child}/CMakeLists.txt"
       AND NOT child STREQUAL "tests/support")
      add_subdirectory("${CMAKE_SOURCE_DIR}/${child}" "${CMAKE_BINARY_DIR}/${child}")
    endif()
  endforeach()
endfunction()

function(polvane_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8)
  endif()
endfunction()

# A static library made of every source file below DIR (new files are picked
# up at the next build).
function(polvane_glob_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h" "${dir}/*.qrc")
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|bench)/")
  if(NOT srcs MATCHES "\\.(cpp|c)(;|$)")
    # Nothing built here yet: an empty unit keeps the target linkable.
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    if(NOT EXISTS "${empty}")
      file(WRITE "${empty}" "// empty\n")
    endif()
    list(APPEND srcs "${empty}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  polvane_warnings(${name})
endfunction()

# polvane_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT s])
# One GoogleTest executable, run by CTest offscreen. Its main() (tests/support)
# creates a QApplication and points settings and special folders at a fresh
# temporary folder, so nothing touches the user's own.
function(polvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  polvane_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} polvane_test_support GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;POLVANE_NO_OPEN=1;POLVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};POLVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
