# Common settings of every target of the project.
function(ordavine_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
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
