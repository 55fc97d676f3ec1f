# Turns every SVG under res/art/ into a PNG of the same relative name under
# ${CMAKE_BINARY_DIR}/res/ ("res/art/HudLayer/SuccessIcon.svg" becomes
# "res/HudLayer/SuccessIcon.png"), at the size the SVG declares. New SVGs are picked up
# at the next build without touching this file.
find_program(PELORA_RSVG_CONVERT rsvg-convert)
if(NOT PELORA_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: run scripts/setup (Debian package librsvg2-bin)")
endif()

set(PELORA_ART_DIR ${CMAKE_SOURCE_DIR}/res/art)
set(PELORA_GENERATED_RES_DIR ${CMAKE_BINARY_DIR}/res)

file(GLOB_RECURSE pelora_svgs CONFIGURE_DEPENDS ${PELORA_ART_DIR}/*.svg)
set(pelora_pngs)
foreach(svg IN LISTS pelora_svgs)
  file(RELATIVE_PATH rel ${PELORA_ART_DIR} ${svg})
  string(REGEX REPLACE "\\.svg$" ".png" rel_png ${rel})
  set(png ${PELORA_GENERATED_RES_DIR}/${rel_png})
  get_filename_component(png_dir ${png} DIRECTORY)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${png_dir}
    COMMAND ${PELORA_RSVG_CONVERT} --format=png --output=${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Picture ${rel_png}"
    VERBATIM)
  list(APPEND pelora_pngs ${png})
endforeach()

add_custom_target(pelora_pictures ALL DEPENDS ${pelora_pngs})
