/*
 * Throws ToolError: Fail prefixes the file name and exits 1; UsageFail exits 2.
 */
#include "toolerror.h"


namespace dstool {

void Fail(std::string const& file, std::string const& what) { throw ToolError(file + ": " + what); }

void UsageFail(std::string const& what) { throw ToolError(what, kExitUsage); }

}  // namespace dstool
