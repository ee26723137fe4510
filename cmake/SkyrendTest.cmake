# skyrend_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [LABELS <l...>] [XVFB])
#
# Builds one QtTest program and registers it with CTest. Every test runs
# through cmake/run-test.sh, which gives it a private temporary HOME,
# APPDATA, SKYREND_REGISTRY, SKYREND_CONFIG and XDG folders, the offscreen
# platform, a fixed time zone and a UTF-8 locale, so no two tests (and no
# test and a real user) share state. It also turns on HttpAccess's check that
# the GUI thread never waits on the network for the pipeline, tracking or
# downloads.
#
# XVFB: the test runs on a private X server (cmake/run-xvfb.sh, platform
# xcb) instead of offscreen - for the embedded browser, which needs a real
# display. Only these tests run with the browser's sandbox off.

# True when <target> links Qt Widgets, directly or through our libraries.
function(_skyrend_links_widgets target out)
  set(found FALSE)
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS libs ilibs)
    if(lib STREQUAL "Qt5::Widgets" OR lib STREQUAL "Qt5::WebEngineWidgets")
      set(found TRUE)
    elseif(TARGET ${lib} AND NOT lib MATCHES "::")
      _skyrend_links_widgets(${lib} sub)
      if(sub)
        set(found TRUE)
      endif()
    endif()
    if(found)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(skyrend_add_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  if(T_XVFB)
    add_test(NAME ${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/run-test.sh
                     bash ${CMAKE_SOURCE_DIR}/cmake/run-xvfb.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/run-test.sh $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(T_ENV "SKYREND_BIN_DIR=${CMAKE_BINARY_DIR}/bin;SKYREND_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(SKYREND_SANITIZE)
    # Sanitized code runs two to four times slower; QtTest's own limit per
    # test function (300 s) follows the test's.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    list(APPEND T_ENV "QTEST_FUNCTION_TIMEOUT=${T_TIMEOUT}000")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Label "engine": the tests that link no widgets and need no display
  # (the engine libraries' tests; make check-sanitize checks them for leaks).
  _skyrend_links_widgets(${name} widgets)
  if(NOT T_XVFB AND NOT widgets)
    set_property(TEST ${name} APPEND PROPERTY LABELS engine)
  endif()
  # Label "sim": the tests that start the service simulator.
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(READ ${path} text)
    if(text MATCHES "simfixture\\.h|servicesim")
      set_property(TEST ${name} APPEND PROPERTY LABELS sim)
      break()
    endif()
  endforeach()
endfunction()

