/*
 * Turns the command line's text options into the text column reader's tcol_sOptions, and reads a
 * spectrum with tcol_ReadSpectrum. A malformed option becomes a usage error. A refusal from the
 * reader becomes a data failure naming the file, with a hint about which option would read the
 * file. ReaderOptions builds the options that ReadTextSpectrum then takes.
 */
#include "textimport.h"

#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "fileread.h"
#include "toolerror.h"

namespace dstool {

namespace {

// "X,Y" or "Y" (column numbers from 1); false when malformed.
bool ParseColumns(std::string const& text, int& x, int& y) {
    auto number = [](std::string_view s, int& out) {
        auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // Each number must fill its whole piece and lie in 1 to 1000000, so "0", "2x" and "-1" are
        // refused.
        return ec == std::errc() && end == s.data() + s.size() && out >= 1 && out <= 1000000;
    };
    std::string_view const all(text);
    std::size_t const comma = all.find(',');
    // x stays 0 when only Y is given. "1,3" sets x = 1 and y = 3, while "2,2" is refused because
    // both would be the same column.
    x = 0;
    if (comma == std::string_view::npos) return number(all, y);
    return number(all.substr(0, comma), x) && number(all.substr(comma + 1), y) && x != y;
}

// What would read a refused file, in the tool's options.
std::string Hint(tcol_sError const& error, tcol_sOptions const& options) {
    switch (error.hint) {
    case tcol_HintSkipRows:
        return " (a header line? skip it with --skip-rows " + std::to_string(error.line) +
               (options.comments.empty() ? std::string() : " or mark it with '" + options.comments + "'") + ")";
    case tcol_HintColumns:
        return " (choose the position and value columns with --columns X,Y, or the value column alone with "
               "--columns Y)";
    case tcol_HintDelimiter: return " (say which with --delimiter, or --decimal , for decimal commas)";
    case tcol_HintDecimal: return " (a decimal comma? read it with --decimal ,)";
    case tcol_HintResample: return "; the positions are not evenly spaced (--resample interpolates them onto an even grid)";
    default: return {};
    }
}

}  // namespace

tcol_sOptions ReaderOptions(TextOptions const& text, bool resample) {
    tcol_sOptions o;
    o.comments = text.comments;
    o.skipRows = text.skipRows;
    o.resample = resample;
    // An empty --delimiter or --decimal leaves the reader's default in place.
    if (text.delimiter == "comma") o.delimiter = tcol_Comma;
    else if (text.delimiter == "semicolon") o.delimiter = tcol_Semicolon;
    else if (text.delimiter == "tab") o.delimiter = tcol_Tab;
    else if (text.delimiter == "whitespace") o.delimiter = tcol_Whitespace;
    else if (!text.delimiter.empty()) UsageFail("--delimiter takes comma, semicolon, tab or whitespace");
    if (text.decimal == ",") o.decimal = tcol_DecimalComma;
    else if (text.decimal == ".") o.decimal = tcol_DecimalPoint;
    else if (!text.decimal.empty()) UsageFail("--decimal takes . or ,");
    // A decimal comma cannot also be the field separator.
    if (o.decimal == tcol_DecimalComma && o.delimiter == tcol_Comma) {
        UsageFail("--decimal , and --delimiter comma exclude each other");
    }
    if (!text.columns.empty() && !ParseColumns(text.columns, o.positionColumn, o.valueColumn)) {
        // The quoted value is cut to 40 characters to keep the message short.
        UsageFail("--columns takes X,Y or Y (column numbers from 1), got '" + text.columns.substr(0, 40) + "'");
    }
    return o;
}

tcol_sSpectrum ReadTextSpectrum(std::string const& path, tcol_sOptions const& options) {
    RequireFile(path);
    // Opened in binary mode so that line endings reach the reader unchanged.
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");
    tcol_sSpectrum result;
    tcol_sError error;
    if (!tcol_ReadSpectrum(in, options, result, error)) Fail(path, error.Text() + Hint(error, options));
    return result;
}

}  // namespace dstool
