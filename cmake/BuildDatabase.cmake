# cmake -DSQLITE3=<program> -DSQL=<source> -DOUT=<database> -P BuildDatabase.cmake
# Loads the source into a fresh file beside OUT and moves it over OUT only once every
# statement has run, so a broken source never leaves a database that looks built.
foreach(var SQLITE3 SQL OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildDatabase.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(partial ${OUT}.partial)
file(REMOVE ${partial})
execute_process(
  COMMAND ${SQLITE3} -bail ${partial}
  INPUT_FILE ${SQL}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "BuildDatabase.cmake: ${SQL} did not load: ${errors}")
endif()
file(RENAME ${partial} ${OUT})
