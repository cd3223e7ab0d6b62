#include "toolerror.h"

#include "fileread.h"

namespace dstool {

void Fail(std::string const& file, std::string const& what) { throw ToolError(ShownName(file) + ": " + what); }

void UsageFail(std::string const& what) { throw ToolError(what, kExitUsage); }

}  // namespace dstool
