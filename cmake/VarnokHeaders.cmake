# Include paths of the simulator's libraries. Sources include a header as
# "<folder>/<header>" ("cpu/cpu.hpp"). A target that links a library sees
# that library's public headers only; the library's own sources see every
# header of its folder, and so do targets that link varnok_<folder>_internals
# (the tests of a module's internals). The include trees are links into the
# source folders, made in the build tree: include/<library>/<folder> for the
# public headers, include-internal/<folder>/<folder> for all of them.
#
# varnok_headers(LIBRARY [PUBLIC HEADER... | INTERNAL HEADER...]): the
# library's public headers are the PUBLIC ones (a new header is internal), or
# every header (*.hpp) of its folder but the INTERNAL ones; without either,
# all of them.
function(varnok_headers library)
  cmake_parse_arguments(H "" "" "PUBLIC;INTERNAL" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(folder ${source} NAME)
  set(public ${CMAKE_BINARY_DIR}/include/${library})
  set(internal ${CMAKE_BINARY_DIR}/include-internal/${folder})
  foreach(header ${H_PUBLIC} ${H_INTERNAL})
    if(NOT EXISTS ${source}/${header})
      message(FATAL_ERROR "varnok_headers(${library}): no header ${source}/${header}")
    endif()
  endforeach()

  file(MAKE_DIRECTORY ${public} ${internal})
  if(NOT IS_SYMLINK ${internal}/${folder})
    file(CREATE_LINK ${source} ${internal}/${folder} SYMBOLIC)
  endif()
  # The public tree is made anew, as its headers may have changed. Only the
  # links are removed, never what they point to.
  set(tree ${public}/${folder})
  if(IS_SYMLINK ${tree})
    file(REMOVE ${tree})
  elseif(IS_DIRECTORY ${tree})
    file(GLOB links ${tree}/*)
    if(links)
      file(REMOVE ${links})
    endif()
    file(REMOVE_RECURSE ${tree})
  endif()
  if(H_PUBLIC OR H_INTERNAL)
    file(MAKE_DIRECTORY ${tree})
    set(headers ${H_PUBLIC})
    if(H_INTERNAL)
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.hpp)
      list(REMOVE_ITEM headers ${H_INTERNAL})
    endif()
    foreach(header ${headers})
      file(CREATE_LINK ${source}/${header} ${tree}/${header} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${source} ${tree} SYMBOLIC)
  endif()

  get_target_property(type ${library} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${library} INTERFACE ${public})
  else()
    target_include_directories(${library} PUBLIC ${public} PRIVATE ${internal})
  endif()
  if(NOT TARGET varnok_${folder}_internals)
    add_library(varnok_${folder}_internals INTERFACE)
    target_include_directories(varnok_${folder}_internals INTERFACE ${internal})
  endif()
endfunction()
