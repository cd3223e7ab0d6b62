# Finds what the Python package needs: Debian's interpreter /usr/bin/python3
# (pinned, so that another python3 earlier on PATH without NumPy is not
# picked), its development headers, NumPy and pybind11. Sets DS_PYTHON_FOUND.
set(DS_PYTHON_FOUND OFF)
if(NOT DEFINED DS_PYTHON_EXECUTABLE)
  set(DS_PYTHON_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the package is built for")
endif()
if(EXISTS ${DS_PYTHON_EXECUTABLE})
  set(Python_EXECUTABLE ${DS_PYTHON_EXECUTABLE})
  set(Python_FIND_STRATEGY LOCATION)
  find_package(Python 3.8 QUIET COMPONENTS Interpreter Development.Module NumPy)
  if(Python_FOUND AND Python_Development.Module_FOUND AND Python_NumPy_FOUND)
    execute_process(COMMAND ${Python_EXECUTABLE} -c "import pybind11; print(pybind11.get_cmake_dir())"
      OUTPUT_VARIABLE _ds_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 2.6 CONFIG QUIET HINTS ${_ds_pybind11_dir} /usr/lib/cmake/pybind11)
    if(pybind11_FOUND)
      set(DS_PYTHON_FOUND ON)
    endif()
  endif()
endif()
