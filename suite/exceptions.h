// Exceptions of the suite. All are thrown by value.
#pragma once

#include <exception>
#include <string>

#include "suite/export.h"
#include "suite/strings.h"

// An internal inconsistency, located by a source file name as the library
// writes it (for example "DataStorage/pnumber") and a fixed line number.
class DS_API expt_cProgramException : public std::exception {
public:
    expt_cProgramException(char const* file, int line);
    ~expt_cProgramException() override;

    char const* File() const noexcept { return m_file; }
    int Line() const noexcept { return m_line; }
    char const* what() const noexcept override;

private:
    char const* m_file;  // always a string literal
    int m_line;
    std::string m_what;
};

// A failure that a user can provoke with bad data; carries a message.
class DS_API expt_cUserException : public expt_cProgramException {
public:
    expt_cUserException(char const* file, int line, str_cString message);
    ~expt_cUserException() override;

    str_cString const& Message() const noexcept { return m_message; }
    char const* what() const noexcept override { return m_message.c_str(); }

private:
    str_cString m_message;
};

// Array index and size errors.
class DS_API arr_cIndexError : public expt_cProgramException {
public:
    arr_cIndexError();
    ~arr_cIndexError() override;
};

class DS_API arr_cSizeError : public expt_cProgramException {
public:
    arr_cSizeError();
    ~arr_cSizeError() override;
};

// Called before a bad index or size would be used; they never return.
[[noreturn]] DS_API void arr_IndexError();
[[noreturn]] DS_API void arr_SizeError();
