# The program's side of the browser module (client/browser).
#
# The module skyrend-browser.so calls into the program's static libraries
# (skin, constants, the user, ...) and takes them from the program that
# loads it, so that there is one copy of every singleton. The program
# exports exactly the symbols the module needs, no more (a fully exported
# program costs start-up time in every symbol lookup):
# cmake/browser-exports.sh reads the module's undefined symbols after it is
# built and writes
#   browser-exports.list  the dynamic list of those defined in our libraries
#   browser-externs.ld    EXTERN() of the same, so that the linker takes
#                         their objects from the archives even where the
#                         program itself does not call them.
# skyrend_browser_host(<target>) links a program with both.

# The static libraries below <target>, depth first, into <out>.
function(_skyrend_static_deps target out)
  set(found ${${out}})
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    set(libs)
  endif()
  foreach(lib IN LISTS libs)
    if(TARGET ${lib} AND NOT lib MATCHES "::" AND NOT lib IN_LIST found)
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND found ${lib})
        _skyrend_static_deps(${lib} found)
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once, after every library is defined.
function(skyrend_browser_exports)
  set(deps)
  _skyrend_static_deps(browsermodule deps)
  list(REMOVE_ITEM deps browsermodule wxlogin web)
  set(archives)
  foreach(lib IN LISTS deps)
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/browser)
  add_custom_command(
    OUTPUT ${dir}/browser-exports.list ${dir}/browser-externs.ld
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/browser-exports.sh $<TARGET_FILE:skyrend-browser>
            ${dir}/browser-exports.list ${dir}/browser-externs.ld ${archives}
    DEPENDS skyrend-browser ${deps} ${CMAKE_SOURCE_DIR}/cmake/browser-exports.sh
    COMMENT "Listing the program symbols the browser module uses"
    VERBATIM)
  add_custom_target(browser-exports DEPENDS ${dir}/browser-exports.list ${dir}/browser-externs.ld)
  set_property(GLOBAL PROPERTY SKYREND_BROWSER_EXPORTS_DIR ${dir})
endfunction()

function(skyrend_browser_host target)
  get_property(dir GLOBAL PROPERTY SKYREND_BROWSER_EXPORTS_DIR)
  add_dependencies(${target} browser-exports)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${dir}/browser-exports.list" "${dir}/browser-externs.ld")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dir}/browser-exports.list ${dir}/browser-externs.ld)
endfunction()
