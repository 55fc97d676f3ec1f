# What makes a build reuse its work and link faster. Each piece was measured on this
# project's own build and kept because it paid; none changes what a program does. (The
# tests' shared precompiled header is in tests/CMakeLists.txt, the line tables in place of
# full debug information in CMakePresets.json.)

# A compiler cache shared by every clone on the machine: its folder lives outside the source
# tree, so a fresh clone (CI's) finds the objects an earlier build left. A second build from
# scratch of the default preset takes 7 s instead of 197 s. Paths inside the clone are
# hashed relative to it, so clones in different folders share every object whose compile
# line names no folder of its own (the tests and the few sources told where the build's
# files lie are shared only between clones in the same folder).
option(PELORA_CCACHE "Compile through ccache when it is installed" ON)
# The environment's PELORA_CCACHE_DIR, when set, names another folder (a measurement of a
# cold build points it at an empty one).
if(DEFINED ENV{PELORA_CCACHE_DIR})
  set(pelora_ccache_default "$ENV{PELORA_CCACHE_DIR}")
else()
  set(pelora_ccache_default "$ENV{HOME}/.cache/pelora/ccache")
endif()
set(PELORA_CCACHE_DIR "${pelora_ccache_default}"
    CACHE PATH "The compiler cache's folder (outside the clone, shared by every clone)")
if(PELORA_CCACHE)
  find_program(PELORA_CCACHE_PROGRAM ccache)
  if(PELORA_CCACHE_PROGRAM)
    set(launcher
        ${CMAKE_COMMAND} -E env "CCACHE_DIR=${PELORA_CCACHE_DIR}"
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=true
        # The tests' precompiled header (tests/CMakeLists.txt) is cached like any object.
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_MAXSIZE=8G ${PELORA_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    # The debug information names the source and build folders relative to themselves, so
    # an object from another clone carries no folder of that clone.
    add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
                        "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
  endif()
endif()

# mold links the test programs about 2.5 times faster than the default linker (all 41
# programs of the default build: 1.4 s against 3.8 s at 6 jobs), and the sanitizer build's
# larger programs gain more.
option(PELORA_MOLD "Link with mold when it is installed" ON)
if(PELORA_MOLD)
  find_program(PELORA_MOLD_PROGRAM mold)
  if(PELORA_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Unity builds: a listed target compiles its sources in batches, each one file that includes
# several, so the headers they share are parsed and their inline code compiled once per batch
# instead of once per file. On this project's default build, batches of 8 took the listed
# targets' compile time to 0.58 of file by file; batches of 16 cut another 13 %, one batch a
# target 13 % more (scripts/test uses that under CI), but then a change to one file recompiles
# its whole target. A file of a listed target may share no file-local name (in an anonymous
# namespace, or static) with another file of the same target: a new file can regroup the
# batches, so every pair may meet. A file that cannot obey is listed after its target and
# compiles alone. `-D PELORA_UNITY_BATCH_SIZE=0` puts each target in one batch, which checks the
# rule for every pair at once; `-D PELORA_UNITY=OFF` turns it off.
option(PELORA_UNITY "Compile the targets pelora_unity_builds() names as unity builds" ON)
set(PELORA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch (0: the whole target)")

# pelora_unity_builds(<target> [<source>.cpp...] ...): each target is followed by the sources
# of it that compile alone (paths from the target's folder). Targets that this configuration
# does not define (the server in the browser build, tests that are off) are passed over.
function(pelora_unity_builds)
  if(NOT PELORA_UNITY)
    return()
  endif()
  set(target "")
  foreach(word IN LISTS ARGN)
    if(word MATCHES "\\.(c|cpp)$")
      if(TARGET ${target})
        get_target_property(folder ${target} SOURCE_DIR)
        set_source_files_properties(${folder}/${word} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    else()
      set(target ${word})
      if(TARGET ${target})
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                              UNITY_BUILD_BATCH_SIZE ${PELORA_UNITY_BATCH_SIZE})
      endif()
    endif()
  endforeach()
endfunction()
