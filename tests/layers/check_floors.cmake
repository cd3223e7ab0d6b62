# Keeps the library's floors: a file may include headers of its own folder
# and of lower floors only (docs/architecture.md). Run with
#   cmake -DSOURCE_DIR=<checkout> -P check_floors.cmake
# Fails listing every include that points to the same or a higher floor in
# another folder, and every folder that has no floor yet.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

# The floors, lowest first. Folders on one floor do not include each other.
set(floor_suite 0)
set(floor_numeric 1)
set(floor_calibration 2)
set(floor_geometry 3)
set(floor_arrays 4)
set(floor_calibrated 5)
set(floor_series 6)
set(floor_dataset 6)
set(floor_io 6)
set(floor_hdf5 7)
set(floor_umbrella 8)

# The folder of a path relative to the checkout ("suite", "numeric", ...,
# "umbrella" for DataStorage/DataStorage.h).
function(folder_of path out)
  if(path MATCHES "^suite/")
    set(${out} suite PARENT_SCOPE)
  elseif(path STREQUAL "DataStorage/DataStorage.h")
    set(${out} umbrella PARENT_SCOPE)
  elseif(path MATCHES "^DataStorage/([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/DataStorage/*.h ${SOURCE_DIR}/DataStorage/*.cpp
  ${SOURCE_DIR}/suite/*.h ${SOURCE_DIR}/suite/*.cpp)
list(SORT files)
set(faults "")
set(checked 0)
foreach(file IN LISTS files)
  folder_of(${file} from)
  if(NOT DEFINED floor_${from})
    string(APPEND faults "\n  ${file}: the folder '${from}' has no floor")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    folder_of(${target} to)
    if(to STREQUAL "")
      continue()  # a standard or third-party header
    endif()
    math(EXPR checked "${checked} + 1")
    if(NOT DEFINED floor_${to})
      string(APPEND faults "\n  ${file}: includes ${target}, in the folder '${to}' that has no floor")
    elseif(NOT to STREQUAL from AND NOT floor_${to} LESS floor_${from})
      string(APPEND faults "\n  ${file} (${from}, floor ${floor_${from}}) includes ${target} (${to}, floor ${floor_${to}})")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no library includes found below ${SOURCE_DIR}")
endif()
if(faults)
  message(FATAL_ERROR "includes against the floors (see docs/architecture.md):${faults}")
endif()
message(STATUS "${checked} includes in the library keep the floors")
