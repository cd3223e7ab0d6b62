// Reading the files the tool is given: checked paths, files read in place
// (never copied whole into memory), standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace dstool {

class OsFile;

// Fails unless `path` names an existing regular file (the library's file
// streams create missing files, so every read goes through this first).
void RequireFile(std::string const& path);

// A file opened for reading only, read in place: the library's readers take
// it as a byte stream that knows its length.
class FileInput : public bstr_cBinary_istream {
public:
    explicit FileInput(std::string const& path);  // fails (ToolError) when it cannot be opened
    ~FileInput() override;
    FileInput(FileInput const&) = delete;
    FileInput& operator=(FileInput const&) = delete;
    std::int64_t Size() const { return InSize(); }

protected:
    std::size_t InRead(void* dst, std::size_t n) override;
    bool InSeek(std::uint64_t offset) override;
    bool InSkip(std::uint64_t n) override;
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t InSize() const override { return m_size; }

private:
    std::unique_ptr<OsFile> m_file;
    std::uint64_t m_pos = 0;
    std::int64_t m_size = 0;
};

// The first `limit` bytes of the file (fewer when it is shorter).
std::vector<unsigned char> ReadHead(std::string const& path, std::size_t limit);

// "-" names standard input: its bytes are kept in a temporary file, removed
// when the tool exits, and messages name it "standard input". Returns the
// path to read (the argument itself for any other name).
std::string ResolveInput(std::string const& argument);
// The name to show for a path the tool reads (its argument, or "standard
// input" for the copy of it).
std::string ShownName(std::string const& path);
// A message with the copy of standard input named as such.
std::string ShownNames(std::string message);

}  // namespace dstool
