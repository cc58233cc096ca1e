# Shared helpers for the layer libraries, tests, benchmarks and fuzz targets.

set(MEREWYN_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false out-of-bounds accesses inside the standard library's vector code at -O2
  # and above; keep them visible as warnings without failing the build on them.
  list(APPEND MEREWYN_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict)
endif()

if(MEREWYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(MEREWYN_FUZZ)
  # Every object carries the coverage instrumentation; only the fuzz executables link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# mw_library(NAME SOURCES a.cpp b.cpp DEPS other_libs)
function(mw_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${MEREWYN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# mw_test(NAME SOURCES a_test.cpp DEPS libs [LABELS l])
function(mw_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MEREWYN_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS "${A_LABELS}")
endfunction()

# mw_bench(NAME SOURCES a_bench.cpp DEPS libs)
function(mw_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MEREWYN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# mw_fuzz(NAME SOURCES a_fuzz.cpp DEPS libs): a libFuzzer target plus a short smoke run in CTest.
function(mw_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MEREWYN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(args -max_total_time=20 -rss_limit_mb=2048 -timeout=10)
  # New inputs go to a scratch folder in the build tree; the seeds in the source tree stay read-only.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
  file(MAKE_DIRECTORY ${scratch})
  if(EXISTS ${corpus})
    add_test(NAME fuzz.${name} COMMAND ${name} ${args} ${scratch} ${corpus})
  else()
    add_test(NAME fuzz.${name} COMMAND ${name} ${args} ${scratch})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# Adds every listed sub-folder that has a CMakeLists.txt, so each layer owns its own build file.
macro(mw_add_present_subdirs)
  foreach(dir ${ARGN})
    # MEREWYN_SKIP_DIRS lets a developer leave out folders that are being rewritten.
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt AND NOT dir IN_LIST MEREWYN_SKIP_DIRS)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# mw_layer_library(NAME DEPS libs): a static library of every .cpp in the current folder.
function(mw_layer_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  mw_library(${name} SOURCES ${srcs} DEPS ${A_DEPS})
endfunction()

# mw_layer_tests(DEPS libs): one test executable per *_test.cpp in the current folder.
function(mw_layer_tests)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    mw_test(${n} SOURCES ${t} DEPS ${A_DEPS} LABELS "${A_LABELS}")
  endforeach()
endfunction()
