# The layers of the code base, lowest first. Each layer compiles against an include root of
# its own that holds only its folders and those of the layers below it (as links into the
# source tree), so `#include "src/..."` from the engine is not merely frowned upon: the
# header is not found. scripts/check-layers says the same in words, for review and CI.
#
#   platform   engine and device services, knowing nothing of the app
#   native     the bridge to the phone's services, and the desktop stand-in for them
#   app        the app itself and the program (src/)
#   server     the demo server, which shares no code with the app
#   tools      developer programs over the engine
#   all        tests, benchmarks and fuzz targets, which may reach anything they test
set(PELORA_LAYER_platform platform)
set(PELORA_LAYER_native platform native)
set(PELORA_LAYER_app platform native src)
set(PELORA_LAYER_server server)
set(PELORA_LAYER_tools platform tools)
set(PELORA_LAYER_all platform native src server tools tests bench fuzz)

foreach(layer platform native app server tools all)
  set(root ${CMAKE_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS PELORA_LAYER_${layer})
    if(NOT IS_SYMLINK ${root}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  add_library(pelora_layer_${layer} INTERFACE)
  target_include_directories(pelora_layer_${layer} INTERFACE ${root})
endforeach()

# pelora_layer(<target> <layer>): the target's sources see the layer's include root.
function(pelora_layer target layer)
  if(NOT TARGET pelora_layer_${layer})
    message(FATAL_ERROR "pelora_layer(${target} ${layer}): no such layer")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE pelora_layer_${layer})
  elseif(type MATCHES "LIBRARY")
    target_link_libraries(${target} PUBLIC pelora_layer_${layer})
  else()
    target_link_libraries(${target} PRIVATE pelora_layer_${layer})
  endif()
endfunction()
