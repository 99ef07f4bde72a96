# A build under the compiler's sanitizers: -DORDAVINE_SANITIZE=address,undefined (any list that
# -fsanitize takes). Every unit and every program is instrumented; an error ends the program
# (UndefinedBehaviorSanitizer does not go on after its first report), so a test fails on it.
set(ORDAVINE_SANITIZE "" CACHE STRING
  "Sanitizers for the whole tree, as -fsanitize takes them (e.g. address,undefined); empty: none")

if(ORDAVINE_SANITIZE AND ORDAVINE_BUILD_FUZZ)
  message(FATAL_ERROR "ORDAVINE_SANITIZE and ORDAVINE_BUILD_FUZZ set their own sanitizer flags: "
                      "configure them in separate build folders.")
endif()

if(ORDAVINE_SANITIZE)
  # Line tables only: reports name files and lines at little build cost.
  add_compile_options(-fsanitize=${ORDAVINE_SANITIZE} -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${ORDAVINE_SANITIZE})
  # Tests that check what only holds without a sanitizer (stack-frame counts, their own crash
  # handling) ask for this.
  add_compile_definitions(ORDAVINE_SANITIZE="${ORDAVINE_SANITIZE}")
endif()

# Whether a target links Qt WebEngine, itself or through the project's libraries.
function(_ordavine_links_webengine target out)
  set(_seen)
  set(_todo ${target})
  set(_found FALSE)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t MATCHES "^Qt6?::WebEngine")
      set(_found TRUE)
      break()
    endif()
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_imported ${_t} IMPORTED)
    if(_imported)
      continue()
    endif()
    foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_libs ${_t} ${_property})
      if(_libs)
        list(APPEND _todo ${_libs})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# The sanitizers' run-time defaults, the leak suppressions of the tree among them, built into
# every program so that they hold for ctest's test discovery, for programs that tests start,
# and for runs by hand alike. Programs with Qt WebEngine get those of the browser as well:
# lsan.supp and lsan-browser.supp joined into one file of the build folder (the sanitizer
# reads one). Called once the whole tree is read.
function(ordavine_sanitizer_defaults)
  if(NOT ORDAVINE_SANITIZE)
    return()
  endif()
  set(_folder ${PROJECT_SOURCE_DIR}/tests/support/sanitizer)
  file(READ ${_folder}/lsan.supp _common)
  file(READ ${_folder}/lsan-browser.supp _browser_entries)
  set(_browser_supp ${PROJECT_BINARY_DIR}/sanitizer/lsan-browser.supp)
  file(CONFIGURE OUTPUT ${_browser_supp} CONTENT "${_common}\n${_browser_entries}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${_folder}/lsan.supp ${_folder}/lsan-browser.supp)
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type STREQUAL "EXECUTABLE")
        continue()
      endif()
      _ordavine_links_webengine(${_t} _browser)
      if(_browser)
        set(_source ${_folder}/SanitizerOptionsBrowser.cpp)
        set(_supp ${_browser_supp})
      else()
        set(_source ${_folder}/SanitizerOptions.cpp)
        set(_supp ${_folder}/lsan.supp)
      endif()
      target_sources(${_t} PRIVATE ${_source})
      set_source_files_properties(${_source} TARGET_DIRECTORY ${_t} PROPERTIES
        SKIP_PRECOMPILE_HEADERS ON
        COMPILE_DEFINITIONS "ORDAVINE_LSAN_SUPPRESSIONS=\"${_supp}\"")
    endforeach()
  endwhile()
endfunction()
