# Fails when a file under gui/widgets/ or gui/dialogs/ includes what sits above
# them: a panel, the main window or the run coordinator. Run with -DSRC=<src dir>.
file(GLOB_RECURSE lower_files ${SRC}/gui/widgets/*.h ${SRC}/gui/widgets/*.cpp
     ${SRC}/gui/dialogs/*.h ${SRC}/gui/dialogs/*.cpp)
set(upward "")
foreach(path IN LISTS lower_files)
  file(STRINGS ${path} includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"gui/(panels/|main_window|tab_run_coordinator)")
  foreach(line IN LISTS includes)
    file(RELATIVE_PATH rel ${SRC} ${path})
    string(STRIP "${line}" line)
    list(APPEND upward "${rel}: ${line}")
  endforeach()
endforeach()
if(upward)
  list(JOIN upward "\n" text)
  message(FATAL_ERROR "Includes that point up:\n${text}")
endif()
