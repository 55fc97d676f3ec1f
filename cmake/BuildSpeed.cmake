# What makes a build reuse its work and link faster. Each piece was measured on this
# project's own build (README, "Building by hand"); none changes what is built.

# A compiler cache shared by every clone on the machine: its folder lives outside the source
# tree, so a fresh clone (CI's) finds the objects an earlier build left. Paths inside the
# clone are hashed relative to it, so two clones in different folders share their objects.
option(PELORA_CCACHE "Compile through ccache when it is installed" ON)
set(PELORA_CCACHE_DIR "$ENV{HOME}/.cache/pelora/ccache"
    CACHE PATH "The compiler cache's folder (outside the clone, shared by every clone)")
if(PELORA_CCACHE)
  find_program(PELORA_CCACHE_PROGRAM ccache)
  if(PELORA_CCACHE_PROGRAM)
    set(launcher
        ${CMAKE_COMMAND} -E env "CCACHE_DIR=${PELORA_CCACHE_DIR}"
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=true
        CCACHE_MAXSIZE=8G ${PELORA_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    # The debug information names the source and build folders relative to themselves, so
    # an object from another clone carries no folder of that clone.
    add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
                        "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
  endif()
endif()
