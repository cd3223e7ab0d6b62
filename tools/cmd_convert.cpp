// dstool convert: a series file copied into the other layout, element by
// element with its tags, over the same grid: into the large layout (64-bit
// offsets and times), or back into the classic one when every offset and
// every time fits it (refused with the reason, before anything is written,
// otherwise). The new file is removed again if the copy fails.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "fileread.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

std::unique_ptr<dtsr_cDataTag> TagOfType(unsigned int tagType) {
    if (tagType == obty_DataTagType) return std::make_unique<dtsr_cDataTag>(0);
    if (tagType == obty_2DPositionType) return std::make_unique<dtsr_c2DPosition>(0, 0, 0);
    return nullptr;
}

char const* LayoutName(dtsr_eFileLayout layout) {
    return layout == dtsr_eFileLayout::Large ? "large" : "classic";
}

// Why the series does not fit the classic layout; empty when it does. The
// elements keep their sizes, so the new file's offsets follow from the old
// one's.
std::string ClassicMisfit(AnyFileSeries& series) {
    std::unique_ptr<dtsr_cDataTag> tag = TagOfType(series.TagTypeID());
    int const written = series.NextWriteIndex();
    int const tagBytes = dtsr_cDataTag::RecordLength(series.TagTypeID(), dtsr_eFileLayout::Classic);
    std::int64_t end = 26 + (series.TableOffset() - 38) + 8 * static_cast<std::int64_t>(series.Size());
    for (int k = 0; k < written; ++k) {
        series.GetTag(k, *tag);
        if (!dtsr_cDataTag::bFitsLayout(tag->Time(), dtsr_eFileLayout::Classic)) {
            return "element " + std::to_string(k) + "'s tag time " + FormatTime(tag->Time()) +
                   " lies outside the classic layout's (1901-12-13 .. 2038-01-19 UTC)";
        }
        end += series.DataBytes(k) + tagBytes;
        if (end > INT32_MAX) {
            return "element " + std::to_string(k) + " would end past the classic layout's 2 GiB";
        }
    }
    return {};
}

template <class A>
void Copy(ConvertOptions const& options, dtsr_eFileLayout layout) {
    using Series = dtsr_cArrayFileSeries<A>;
    std::unique_ptr<Series> in;
    try {
        in = std::make_unique<Series>(str_cString(options.input), dtsr_eOpenMode::ReadOnly);
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    }
    std::unique_ptr<dtsr_cDataTag> tag = TagOfType(in->TagTypeID());
    int const count = in->NextWriteIndex();
    if (count > 0 && !tag) Fail(options.input, "tag type " + std::to_string(in->TagTypeID()) + " is not known");
    namespace fs = std::filesystem;
    bool placed = false;
    try {
        Series out(str_cString(options.output), in->DimensionArray(), layout, dtsr_eCreation::NewOnly);
        placed = true;
        A data;
        for (int k = 0; k < count; ++k) {
            in->GetData(k, data);
            in->GetTag(k, *tag);
            out.Append(data, *tag);
        }
    } catch (dtsr_cSeriesFileExists const&) {
        Fail(options.output, "exists; convert writes a new file");  // made by another process meanwhile
    } catch (expt_cUserException const& e) {
        std::error_code ignored;
        if (placed) fs::remove(path_FromUtf8(options.output), ignored);
        throw ToolError(e.Message().StdString());
    }
}

}  // namespace

int RunConvert(ConvertOptions const& options, std::ostream& out) {
    RequireFile(options.input);
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(path_FromUtf8(options.output), ec)) {
        Fail(options.output, "exists; convert writes a new file");
    }
    SeriesHeader header;
    if (!ReadSeriesHeader(options.input, header)) Fail(options.input, "not a series file");
    bool const spectra = header.dataType == darr_c1DArray::DataTypeID();
    if (!spectra && header.dataType != darr_c2DArray::DataTypeID()) {
        Fail(options.input, "series of " + SeriesDataName(header.dataType) + "; convert handles spectra and images");
    }
    dtsr_eFileLayout const layout = options.large ? dtsr_eFileLayout::Large : dtsr_eFileLayout::Classic;
    int written = 0;
    {
        std::unique_ptr<AnyFileSeries> series;
        try {
            series = std::make_unique<AnyFileSeries>(options.input, header.dataType);
        } catch (expt_cUserException const& e) {
            throw ToolError(e.Message().StdString());
        }
        written = series->NextWriteIndex();
        if (layout == dtsr_eFileLayout::Classic && series->Layout() == dtsr_eFileLayout::Large) {
            std::string const misfit = ClassicMisfit(*series);
            if (!misfit.empty()) Fail(options.input, "does not fit the classic layout: " + misfit);
        }
    }
    if (spectra) {
        Copy<darr_c1DArray>(options, layout);
    } else {
        Copy<darr_c2DArray>(options, layout);
    }
    out << Printable(options.output) << ": " << written << " elements in the " << LayoutName(layout)
        << " layout (from " << Printable(options.input) << ")\n";
    return kExitOk;
}

}  // namespace dstool
