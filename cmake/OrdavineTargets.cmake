include(CMakeDependentOption)
# Sanitizer flags of the fuzz build differ per target, so it parses every header itself.
cmake_dependent_option(ORDAVINE_PCH
  "Precompiled headers for the standard library, Qt Core and GoogleTest" ON
  "NOT ORDAVINE_BUILD_FUZZ" OFF)

# Flags that every target shares, the precompiled-header holders included.
function(_ordavine_compile_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
endfunction()

# Common settings of every target of the project.
function(ordavine_target_defaults target)
  _ordavine_compile_flags(${target})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  if(ORDAVINE_PCH)
    # Decided once the whole tree is read, when the target's libraries are known (a deferred
    # call reads its arguments when it runs, hence the name is written into it now).
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _ordavine_use_pch [[${target}]])")
  endif()
endfunction()

# Headers behind the precompiled header of each kind of target: those that most units include
# and that cost the most to parse, the JSON library above all. Only Qt Core, so that no target
# sees a Qt module it does not link.
set(ORDAVINE_PCH_HEADERS_lib
  <algorithm> <atomic> <chrono> <cmath> <functional> <limits> <memory> <mutex> <optional>
  <string> <thread> <utility> <vector>
  <QBuffer> <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile>
  <QFileInfo> <QList> <QMutex> <QMutexLocker> <QObject> <QPointer> <QRegularExpression> <QSet>
  <QString> <QStringList> <QThread> <QUrl>
  <nlohmann/json.hpp>)
set(ORDAVINE_PCH_HEADERS_test ${ORDAVINE_PCH_HEADERS_lib} <gtest/gtest.h>)

# The target that builds the precompiled header of one kind. Its flags are the least that every
# target of that kind has; a target may add definitions that the headers above do not test
# (GCC refuses a header built with other macros, and -Winvalid-pch says so).
function(_ordavine_pch_holder kind out_holder)
  set(holder ordavine_pch_${kind})
  if(NOT TARGET ${holder})
    set(stub ${PROJECT_BINARY_DIR}/pch/${kind}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Holds the precompiled header of the ${kind} targets.\n")
    endif()
    add_library(${holder} OBJECT ${stub})
    _ordavine_compile_flags(${holder})
    target_link_libraries(${holder} PRIVATE Qt6::Core)
    if(kind STREQUAL "test")
      # Imported targets belong to the folder that found them: a bench-only build finds
      # GoogleTest below bench/, out of sight of this top-level holder.
      if(NOT TARGET GTest::gtest)
        find_package(GTest REQUIRED)
      endif()
      target_link_libraries(${holder} PRIVATE GTest::gtest)
    endif()
    target_precompile_headers(${holder} PRIVATE ${ORDAVINE_PCH_HEADERS_${kind}})
  endif()
  set(${out_holder} ${holder} PARENT_SCOPE)
endfunction()

# Test programs share the GoogleTest header, everything else the library one.
function(_ordavine_use_pch target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(kind lib)
  foreach(_lib IN LISTS _libs)
    if(_lib MATCHES "^(ordavine_testmain|GTest::)")
      set(kind test)
    endif()
  endforeach()
  _ordavine_pch_holder(${kind} holder)
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# A subsystem library: sources and headers of <dir>/_Module or <dir> (non-recursive).
function(ordavine_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_DIRS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  ordavine_target_defaults(${target})
  target_include_directories(${target} PUBLIC ${ARG_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# One GoogleTest executable per subsystem, labelled with the subsystem's folder name.
function(ordavine_add_test_suite target label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  ordavine_target_defaults(${target})
  # Each test file is a unit of its own: file-level helpers of two files never meet, so a new
  # test file cannot break another's build.
  target_link_libraries(${target} PRIVATE ordavine_testmain ${ARG_LIBS})
  # Fixtures live in data/ beside the test sources.
  list(GET ARG_SOURCES 0 _first)
  get_filename_component(_test_dir "${_first}" DIRECTORY)
  target_compile_definitions(${target} PRIVATE
    ORDAVINE_TEST_DATA_DIR="${_test_dir}/data"
    ORDAVINE_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
