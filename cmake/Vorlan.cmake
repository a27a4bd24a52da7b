# Shared helpers: one static library per folder, tests next to their code.

set(VORLAN_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter)

# Build time: Qt's core headers (and, for tests, GoogleTest's) are parsed once
# into a precompiled header that every library (or test) reuses, and a test
# program's sources compile as one unit. Both targets below are compiled with
# the flags of the targets reusing them (same warnings, Qt's -fPIC); a
# definition a user adds beyond them is fine, a different one is not.
option(VORLAN_PCH "Precompiled Qt (and GoogleTest) headers for libraries and tests" ON)
option(VORLAN_UNITY_TESTS "Compile each test program's sources as one unit" ON)
if(VORLAN_PCH)
  set(vorlan_pch_headers
    <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList>
    <QMap> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
    <chrono> <functional> <map> <memory> <mutex> <optional> <string> <vector>)
  file(WRITE ${PROJECT_BINARY_DIR}/vorlan_pch.cpp "// Holds the precompiled headers' flags.\n")
  add_library(vorlan_pch STATIC ${PROJECT_BINARY_DIR}/vorlan_pch.cpp)
  add_library(vorlan_test_pch STATIC ${PROJECT_BINARY_DIR}/vorlan_pch.cpp)
  target_link_libraries(vorlan_pch PRIVATE Qt6::Core)
  target_link_libraries(vorlan_test_pch PRIVATE Qt6::Core GTest::gtest GTest::gmock)
  target_precompile_headers(vorlan_pch PRIVATE ${vorlan_pch_headers})
  target_precompile_headers(vorlan_test_pch PRIVATE ${vorlan_pch_headers} <gmock/gmock.h> <gtest/gtest.h>)
  foreach(pch vorlan_pch vorlan_test_pch)
    # ccache caches a compile that uses a precompiled header only when the
    # header carries no time stamp.
    target_compile_options(${pch} PRIVATE ${VORLAN_WARNINGS} -Xclang -fno-pch-timestamp)
    set_target_properties(${pch} PROPERTIES AUTOMOC OFF)
  endforeach()
endif()

# vorlan_library(NAME [NO_QT] SOURCES ... DEPENDS ...)
# NO_QT: the library uses the standard library alone and goes into programs
# without Qt.
function(vorlan_library name)
  cmake_parse_arguments(ARG "NO_QT" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VORLAN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  # Qt's header would tie a library without Qt (and every program it goes
  # into) to Qt's version tag.
  if(VORLAN_PCH AND NOT ARG_NO_QT)
    # -fPIC as Qt's users have it: the precompiled header is only taken with
    # the flags it was made with.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_precompile_headers(${name} REUSE_FROM vorlan_pch)
  endif()
endfunction()

# vorlan_test(NAME SOURCES ... DEPENDS ... [LABELS ...] [TIMEOUT s])
function(vorlan_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;GTEST_FILTER" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VORLAN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock vorlan_testmain)
  if(VORLAN_PCH)
    target_precompile_headers(${name} REUSE_FROM vorlan_test_pch)
  endif()
  if(VORLAN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  vorlan_test_run(${name} ${name} TIMEOUT "${ARG_TIMEOUT}" GTEST_FILTER "${ARG_GTEST_FILTER}" LABELS "${ARG_LABELS}")
endfunction()

# vorlan_test_run(NAME EXECUTABLE [TIMEOUT s] [GTEST_FILTER f] [LABELS ...])
# Registers a run of a test executable: a long binary's cases can run as
# parts that CTest schedules side by side.
function(vorlan_test_run name executable)
  cmake_parse_arguments(ARG "" "TIMEOUT;GTEST_FILTER" "LABELS" ${ARGN})
  if(ARG_GTEST_FILTER)
    add_test(NAME ${name} COMMAND ${executable} --gtest_filter=${ARG_GTEST_FILTER})
  else()
    add_test(NAME ${name} COMMAND ${executable})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # testing/RunAllTests.cpp: 77 when every test that ran was skipped.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VORLAN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORLAN_BUILD_DIR=${PROJECT_BINARY_DIR};VORLAN_DEFAULTS_PATH=${PROJECT_BINARY_DIR}/test-state/${name}/defaults.json")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vorlan_fuzz(NAME SOURCES ... DEPENDS ... [SECONDS n] [CORPUS dir])
# Built only with clang; the run is bounded and registered as a test.
# CORPUS: checked-in seed inputs, read but never written.
function(vorlan_fuzz name)
  cmake_parse_arguments(ARG "" "SECONDS;CORPUS" "SOURCES;DEPENDS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 10)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The sanitizers check the plain libc calls; fortified ones would hide them.
  target_compile_options(${name} PRIVATE ${VORLAN_WARNINGS} -U_FORTIFY_SOURCE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=5 -rss_limit_mb=2048 ${corpus} ${ARG_CORPUS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QT_QPA_PLATFORM=offscreen")
endfunction()
