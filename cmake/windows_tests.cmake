# The Windows platform code that needs no Qt, built with mingw-w64 into one test
# program and run under Wine: held folders, the path calls, reading, appending,
# kernel locks (also between two processes, with a real kill), the kind of a
# device and where a file lies on it, and the SHA-256 lanes. Every *_on_wine test shares one fresh Wine prefix in the build folder,
# made by the wine_prefix fixture. Included from tests/CMakeLists.txt.

find_program(MINGW_CXX x86_64-w64-mingw32-g++)
find_program(WINE64 wine64 PATHS /usr/lib/wine)
if(NOT MINGW_CXX OR NOT WINE64)
  message(STATUS "No mingw-w64 or wine64: the *_on_wine tests are left out")
  return()
endif()

set(WINE_TEST_DIR ${PROJECT_SOURCE_DIR}/tests/platform/wine)
set(WINE_TEST_SOURCES
  ${PROJECT_SOURCE_DIR}/src/platform/file_system.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/file_system_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/folder_handle.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/folder_handle_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/input_file.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/input_file_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/kernel_lock_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/read_area_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/storage_kind_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/desktop.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/desktop_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/download_storage.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/download_storage_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/installer_launch.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/installer_launch_windows.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/user_folders_windows.cpp
  ${WINE_TEST_DIR}/recorded_calls.cpp
  ${WINE_TEST_DIR}/units_on_wine.cpp
  ${WINE_TEST_DIR}/calls_on_wine.cpp
  ${WINE_TEST_DIR}/names_on_wine.cpp
  ${WINE_TEST_DIR}/stand_ins_on_wine.cpp
  ${PROJECT_SOURCE_DIR}/src/utils/sha256_lanes.cpp
  ${WINE_TEST_DIR}/platform_on_wine.cpp
)
set(WINE_OBJ_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine_objects)
set(WINE_OBJECTS)
foreach(src IN LISTS WINE_TEST_SOURCES)
  get_filename_component(stem ${src} NAME_WE)
  set(obj ${WINE_OBJ_DIR}/${stem}.o)
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -Werror
            -I${PROJECT_SOURCE_DIR}/src -I${WINE_TEST_DIR} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "Building ${stem}.cpp for Windows"
    VERBATIM)
  list(APPEND WINE_OBJECTS ${obj})
endforeach()
set(WINE_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/platform_on_wine.exe)
add_custom_command(
  OUTPUT ${WINE_PROGRAM}
  COMMAND ${MINGW_CXX} -static -o ${WINE_PROGRAM} ${WINE_OBJECTS} -lntdll -lshell32 -lole32 -luuid
  DEPENDS ${WINE_OBJECTS}
  COMMENT "Linking platform_on_wine.exe"
  VERBATIM)
# The SIMD lanes once more at the other optimisation levels: each kernel carries
# its own target attribute, which must hold at every level.
set(WINE_LANE_PROGRAMS)
foreach(level O0 O3)
  set(obj ${WINE_OBJ_DIR}/sha256_lanes_${level}.o)
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${MINGW_CXX} -std=c++20 -${level} -Wall -Wextra -Werror
            -I${PROJECT_SOURCE_DIR}/src -MD -MF ${obj}.d
            -c ${PROJECT_SOURCE_DIR}/src/utils/sha256_lanes.cpp -o ${obj}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/utils/sha256_lanes.cpp
    DEPFILE ${obj}.d
    COMMENT "Building sha256_lanes.cpp for Windows at -${level}"
    VERBATIM)
  set(objects ${WINE_OBJECTS})
  list(REMOVE_ITEM objects ${WINE_OBJ_DIR}/sha256_lanes.o)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/platform_on_wine_lanes_${level}.exe)
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${MINGW_CXX} -static -o ${program} ${objects} ${obj} -lntdll -lshell32 -lole32 -luuid
    DEPENDS ${objects} ${obj}
    COMMENT "Linking platform_on_wine_lanes_${level}.exe"
    VERBATIM)
  list(APPEND WINE_LANE_PROGRAMS ${program})
endforeach()
add_custom_target(platform_on_wine ALL DEPENDS ${WINE_PROGRAM} ${WINE_LANE_PROGRAMS})

set(WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wine_prefix)
set(RUN_ON_WINE ${WINE_TEST_DIR}/run_on_wine)

add_test(NAME wine_prefix_setup COMMAND ${RUN_ON_WINE} ${WINE_PREFIX} setup)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300
                     SKIP_RETURN_CODE 77)
add_test(NAME wine_prefix_cleanup COMMAND ${RUN_ON_WINE} ${WINE_PREFIX} cleanup)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 120)

# The cases in a few groups, so that they run side by side; the last takes the rest.
set(WINE_GROUPS
  "renames=rename"
  "listing=listing_of_many_entries"
  "handles=no_handle_leaks"
  "copies=cop,append,read"
)
set(WINE_TAKEN)
foreach(group IN LISTS WINE_GROUPS)
  string(REPLACE "=" ";" parts ${group})
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME platform_${name}_on_wine COMMAND ${RUN_ON_WINE} ${WINE_PREFIX} ${WINE_PROGRAM}
                                                 ${filter})
  list(APPEND WINE_TAKEN ${filter})
endforeach()
list(JOIN WINE_TAKEN "," WINE_TAKEN)
add_test(NAME platform_others_on_wine COMMAND ${RUN_ON_WINE} ${WINE_PREFIX} ${WINE_PROGRAM} -x
                                              ${WINE_TAKEN})
foreach(level O0 O3)
  add_test(NAME sha256_lanes_${level}_on_wine
           COMMAND ${RUN_ON_WINE} ${WINE_PREFIX}
                   ${CMAKE_CURRENT_BINARY_DIR}/platform_on_wine_lanes_${level}.exe sha256)
  list(APPEND WINE_TESTS sha256_lanes_${level}_on_wine)
endforeach()
add_test(NAME kernel_locks_between_processes_on_wine
         COMMAND ${WINE_TEST_DIR}/lock_kill_on_wine ${WINE_PREFIX} ${WINE_PROGRAM})
add_test(NAME copy_killed_midway_on_wine
         COMMAND ${WINE_TEST_DIR}/copy_kill_on_wine ${WINE_PREFIX} ${WINE_PROGRAM})
list(APPEND WINE_TESTS copy_killed_midway_on_wine)
foreach(name renames listing handles copies others)
  list(APPEND WINE_TESTS platform_${name}_on_wine)
endforeach()
list(APPEND WINE_TESTS kernel_locks_between_processes_on_wine)
# One at a time: they share the prefix's one server, which a crash takes down
# for every program using it.
set_tests_properties(${WINE_TESTS} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300
                     SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_server)
