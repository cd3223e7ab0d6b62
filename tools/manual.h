// The manual page (roff, dstool.1) and the bash completion script, written
// from the command line's own tables: every subcommand, option, value name,
// choice and help text comes from the CLI::App that parses the command line,
// so neither can drift from what the tool takes. The build runs
// `dstool --roff-manual` and `dstool --bash-completion` (options left out of
// the help: they are for the build, not for users).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace dstool {

// An option that takes one of `values`: checked as CLI::IsMember and
// remembered, so that the manual lists the choices and the completion
// offers them.
CLI::Option* Choices(CLI::Option* option, std::vector<std::string> values);

// The manual page of the tool, in man(7) roff.
void WriteManual(CLI::App const& app, std::string const& version, std::ostream& out);

// A bash completion script: subcommands, their options, the choices of
// options that have them, and file names elsewhere.
void WriteBashCompletion(CLI::App const& app, std::ostream& out);

}  // namespace dstool
