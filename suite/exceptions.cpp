/*
 * Defines the suite's exceptions. A program exception stores a source name and a line, and formats
 * its what() text once, at construction. A user exception adds a message, which its what() returns
 * instead. The two array errors are program exceptions that arr_IndexError and arr_SizeError throw
 * by value.
 */
#include "suite/exceptions.h"

expt_cProgramException::expt_cProgramException(char const* file, int line)
    : m_file(file ? file : ""),
      m_line(line),
      m_what(std::string("Program error in ") + m_file + ", line " + std::to_string(line) + ".") {}

expt_cProgramException::~expt_cProgramException() = default;

char const* expt_cProgramException::what() const noexcept { return m_what.c_str(); }

expt_cUserException::expt_cUserException(char const* file, int line, str_cString message)
    : expt_cProgramException(file, line), m_message(std::move(message)) {}

expt_cUserException::~expt_cUserException() = default;

arr_cIndexError::arr_cIndexError() : expt_cProgramException("suite/array", 1) {}
arr_cIndexError::~arr_cIndexError() = default;

arr_cSizeError::arr_cSizeError() : expt_cProgramException("suite/array", 2) {}
arr_cSizeError::~arr_cSizeError() = default;

void arr_IndexError() { throw arr_cIndexError(); }
void arr_SizeError() { throw arr_cSizeError(); }
