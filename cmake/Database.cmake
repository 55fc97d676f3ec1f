# Builds the packaged catalogue database ${CMAKE_BINARY_DIR}/res/db/tovrik-zh.db from its SQL
# source with the sqlite3 program, so the file search finds it beside the generated
# pictures. The database is rebuilt from scratch whenever the source changes; a source that
# fails to load fails the build instead of leaving a half-filled file behind.
find_program(PELORA_SQLITE3 sqlite3)
if(NOT PELORA_SQLITE3)
  message(FATAL_ERROR "sqlite3 not found: run scripts/setup (Debian package sqlite3)")
endif()

set(PELORA_CATALOGUE_SQL ${CMAKE_SOURCE_DIR}/res/db/tovrik-zh.sql)
set(PELORA_CATALOGUE_DB ${CMAKE_BINARY_DIR}/res/db/tovrik-zh.db)

add_custom_command(
  OUTPUT ${PELORA_CATALOGUE_DB}
  COMMAND ${CMAKE_COMMAND} -DSQLITE3=${PELORA_SQLITE3} -DSQL=${PELORA_CATALOGUE_SQL}
          -DOUT=${PELORA_CATALOGUE_DB} -P ${CMAKE_SOURCE_DIR}/cmake/BuildDatabase.cmake
  DEPENDS ${PELORA_CATALOGUE_SQL} ${CMAKE_SOURCE_DIR}/cmake/BuildDatabase.cmake
  COMMENT "Catalogue database db/tovrik-zh.db"
  VERBATIM)

add_custom_target(pelora_catalogue_db ALL DEPENDS ${PELORA_CATALOGUE_DB})
