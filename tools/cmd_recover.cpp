// dstool recover: the elements of a cut or damaged series file that are
// still whole (from the first on, up to the first that is cut off or fails
// its checks) go to a new series file over the same grid, with their tags.
// The new file appears only when it is complete.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "commands.h"
#include "fileread.h"
#include "osfile.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

// A tag object of the series' tag class, or null for an unknown class.
std::unique_ptr<dtsr_cDataTag> TagOfType(unsigned int tagType) {
    if (tagType == obty_DataTagType) return std::make_unique<dtsr_cDataTag>(0);
    if (tagType == obty_2DPositionType) return std::make_unique<dtsr_c2DPosition>(0, 0, 0);
    return nullptr;
}

// A library message that names the file it is about.
std::string Naming(std::string const& path, std::string const& message) {
    return message.find(path) == std::string::npos ? path + ": " + message : message;
}

template <class A>
int Recover(RecoverOptions const& options, std::ostream& out) {
    using Series = dtsr_cArrayFileSeries<A>;
    std::unique_ptr<Series> damaged;
    try {
        damaged = std::make_unique<Series>(str_cString(options.input), dtsr_eOpenMode::Salvage);
    } catch (expt_cUserException const& e) {
        throw ToolError(Naming(options.input, e.Message().StdString()));
    } catch (expt_cProgramException const&) {
        Fail(options.input, "damaged series file");
    }
    int const kept = damaged->NextWriteIndex();
    int const lost = damaged->LostElements();
    std::unique_ptr<dtsr_cDataTag> tag = TagOfType(damaged->TagTypeID());
    if (kept > 0 && !tag) Fail(options.input, "tag type " + std::to_string(damaged->TagTypeID()) + " is not known");

    // Written beside the output under a name of its own, and moved into
    // place only when complete: a failed copy (a full disk, a size limit)
    // leaves neither a half file nor a changed output.
    std::filesystem::path const target = path_FromUtf8(options.output);
    std::string const name = "." + path_ToUtf8(target.filename()) + ".recover-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string const temporary = path_ToUtf8(target.parent_path() / path_FromUtf8(name));
    struct cRemove {
        std::string path;
        ~cRemove() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove(path_FromUtf8(path), ignored);
        }
    } unfinished{temporary};
    try {
        // In the damaged file's layout: what it held fits that layout.
        Series recovered(str_cString(temporary), damaged->DimensionArray(), damaged->Layout());
        A data;
        for (int i = 0; i < kept; ++i) {
            try {
                damaged->GetData(i, data);
                damaged->GetTag(i, *tag);
            } catch (expt_cUserException const& e) {
                throw ToolError(Naming(options.input, e.Message().StdString()));
            }
            recovered.Append(data, *tag);
        }
    } catch (expt_cUserException const& e) {
        std::string message = e.Message().StdString();
        for (std::size_t at = message.find(temporary); at != std::string::npos; at = message.find(temporary, at)) {
            message.replace(at, temporary.size(), options.output);
        }
        throw ToolError(Naming(options.output, message));
    }
    // Without --force, a file made at OUT while the elements were copied is
    // not replaced either.
    if (!MoveIntoPlace(temporary, options.output, options.force ? ePlacement::Replace : ePlacement::NewOnly)) {
        std::error_code ec;
        if (!options.force && std::filesystem::exists(path_FromUtf8(options.output), ec)) {
            Fail(options.output, "exists; recover writes a new file (--force replaces it)");
        }
        Fail(options.output, "can't be written: " + SystemError());
    }
    unfinished.path.clear();
    out << Printable(options.output) << ": " << kept << " of " << kept + lost << " elements recovered, " << lost << " lost\n";
    return kExitOk;
}

}  // namespace

int RunRecover(RecoverOptions const& options, std::ostream& out) {
    RequireFile(options.input);
    std::error_code ec;
    if (std::filesystem::equivalent(path_FromUtf8(options.input), path_FromUtf8(options.output), ec)) {
        Fail(options.output, "is the damaged file itself; recover writes a new file");
    }
    if (!options.force && std::filesystem::exists(path_FromUtf8(options.output), ec)) {
        Fail(options.output, "exists; recover writes a new file (--force replaces it)");
    }
    SeriesHeader header;
    if (!ReadSeriesHeader(options.input, header)) Fail(options.input, "not a series file");
    if (header.dataType == darr_c1DArray::DataTypeID()) return Recover<darr_c1DArray>(options, out);
    if (header.dataType == darr_c2DArray::DataTypeID()) return Recover<darr_c2DArray>(options, out);
    Fail(options.input, "series of " + SeriesDataName(header.dataType) + "; recover handles spectra and images");
}

}  // namespace dstool
