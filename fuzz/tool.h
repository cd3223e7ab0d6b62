// The fuzz entry point for dstool's own file handling: the first byte chooses
// a command, the rest is the file it is given. Kind detection, info (text and
// JSON), dump of every element and export to a plot and a bitmap must refuse
// a damaged or hostile file with a clear error, never crash, overread or
// allocate from an unchecked field (the fuzzer's memory caps hold).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "DataStorage/DataStorage.h"
#include "commands.h"
#include "toolerror.h"

namespace fuzz {

inline std::string ToolScratch(char const* suffix) {
    char const* dir = std::getenv("DS_FUZZ_SCRATCH");
    std::string const base = dir && *dir ? dir : "/tmp";
    return base + "/ds_fuzz_tool_" + std::to_string(static_cast<long>(::getpid())) + suffix;
}

inline int Tool(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    unsigned const command = data[0] % 6;
    std::string const input = ToolScratch(".in");
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    if (std::fclose(f) != 0) std::abort();
    std::ostringstream out;
    try {
        switch (command) {
        case 0:
        case 1: {
            dstool::InfoOptions options;
            options.files = {input};
            options.json = command == 1;
            dstool::RunInfo(options, out);
            break;
        }
        case 2: {
            dstool::DumpOptions options;
            options.file = input;
            options.all = true;
            dstool::RunDump(options, out);
            break;
        }
        case 3: {
            dstool::DumpOptions options;
            options.file = input;
            dstool::RunDump(options, out);
            break;
        }
        default: {
            dstool::ExportOptions options;
            options.input = input;
            if (command == 4) options.svg = ToolScratch(".svg");
            if (command == 5) options.bmp = ToolScratch(".bmp");
            dstool::RunExport(options, out);
            break;
        }
        }
    } catch (dstool::ToolError const&) {
        // A clear refusal.
    } catch (expt_cProgramException const&) {
        // The library's refusal of a damaged file.
    }
    return 0;
}

}  // namespace fuzz
