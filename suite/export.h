// Symbol visibility for the DataStorage shared library.
#pragma once

#if defined(DATASTORAGE_STATIC)
#  define DS_API
#elif defined(_WIN32)
#  if defined(DATASTORAGE_BUILDING)
#    define DS_API __declspec(dllexport)
#  else
#    define DS_API __declspec(dllimport)
#  endif
#else
#  define DS_API __attribute__((visibility("default")))
#endif
