# Warnings, sanitizers and test registration shared by every folder.

function(quorin_set_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 warns of an overlapping memcpy in std::string's concatenation when it
  # optimises (its bug 105329): a false alarm in the library's own header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
      AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
  if(QUORIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUORIN_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()

if(QUORIN_FUZZ)
  # Everything carries libFuzzer's coverage and the sanitizers; only the fuzz
  # entry points link libFuzzer's main (quorin_add_fuzz).
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORIN_FUZZ needs Clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORIN_SANITIZE)
  # GCC leaves a float-to-integer conversion that overflows out of "undefined"; Clang has it.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# quorin_add_library(name SOURCES ... [LIBS ...])
function(quorin_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QUORIN_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  quorin_set_options(${name})
endfunction()

# quorin_add_test(name SOURCES ... [LIBS ...]): one GoogleTest program, its
# cases registered with CTest when the tests run (not at build time).
function(quorin_add_test name)
  if(NOT QUORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} quorin_testsupport GTest::gtest GTest::gtest_main)
  quorin_set_options(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    # One value per property: a list here would be split into property names.
    # A case that skips (no root, no namespaces) is counted as skipped, not
    # as passed, so the summary names it.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "QUORIN_TEST_BIN_DIR=set:${CMAKE_BINARY_DIR}"
               SKIP_REGULAR_EXPRESSION "SKIPPED")
endfunction()

# quorin_add_fuzz(name SOURCE file CORPUS dir [LIBS ...]): a fuzz entry point
# built in replay mode and run over its seed corpus as a test. With
# QUORIN_FUZZ it is a libFuzzer program instead (the test then runs the
# corpus once), listed for scripts/fuzz in fuzz-targets.txt of the build.
function(quorin_add_fuzz name)
  if(NOT QUORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  quorin_set_options(${name})
  if(QUORIN_FUZZ)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -runs=0 ${A_CORPUS})
    set_property(GLOBAL APPEND PROPERTY QUORIN_FUZZ_TARGETS "$<TARGET_FILE:${name}> ${A_CORPUS}")
    set_property(GLOBAL APPEND PROPERTY QUORIN_FUZZ_TARGET_NAMES ${name})
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} quorin_fuzzreplay)
    add_test(NAME ${name} COMMAND ${name} ${A_CORPUS})
  endif()
endfunction()

# quorin_add_fuzz_dir(prefix LIBS ...): every tests/fuzz/<name>_fuzz.cpp of the
# calling folder becomes <prefix>_<name>_fuzz, replayed over tests/fuzz/<name>_corpus/.
function(quorin_add_fuzz_dir prefix)
  if(NOT QUORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(fname ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" base ${fname})
    quorin_add_fuzz(${prefix}_${fname} SOURCE ${src}
      CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/${base}_corpus LIBS ${A_LIBS})
  endforeach()
endfunction()

# quorin_add_ui_folder(name LIBS ...): the window library of the calling
# folder from its *.cpp (moc on) and, when tests/*_test.cpp exist, their
# widget test program <name>_tests.
function(quorin_add_ui_folder name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB ui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  quorin_add_library(${name} SOURCES ${ui_sources} LIBS ${A_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC OFF)
  if(NOT QUORIN_TESTS)
    return()
  endif()
  file(GLOB ui_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(ui_test_sources)
    # fontconfig's caches live until exit; the shared suppression keeps the leak checker quiet.
    quorin_add_test(${name}_tests SOURCES ${ui_test_sources}
      ${PROJECT_SOURCE_DIR}/common/tests/ui/lsan_suppress_test.cpp LIBS ${name})
    set_target_properties(${name}_tests PROPERTIES AUTOMOC ON)
  endif()
endfunction()
