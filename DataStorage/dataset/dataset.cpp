/*
 * Implements the envelope/letter dataset. Each constructor wraps its argument in a heap
 * data_cValueLetter of the matching type. Copies go through the letter's virtual pCopy. Each
 * conversion operator calls Get<T>, which compares the letter's kind with the kind that
 * data_sDatasetTypeOf fixes for T before it treats pValue() as a T.
 */
#include "DataStorage/dataset/dataset.h"

#include "DataStorage/calibrated/boolarray.h"
#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/calibrated/darray2d.h"
#include "DataStorage/numeric/pnumber.h"
#include "suite/exceptions.h"
#include "suite/strings.h"

namespace {

// Gives the phrase, with its article, that the conversion error message uses. The return after the
// switch covers a value outside the six enumerators, which a cast to the fixed-width enum can
// produce.
char const* KindName(data_eDatasetType kind) noexcept {
    switch (kind) {
        case data_Boolean: return "a boolean";
        case data_1DBoolArray: return "a 1D boolean mask";
        case data_2DBoolArray: return "a 2D boolean mask";
        case data_Number: return "a number";
        case data_1DArray: return "a 1D data array";
        case data_2DArray: return "a 2D data array";
    }
    return "an unknown kind of data";
}

}  // namespace

data_cLetter::~data_cLetter() = default;

data_cDataset::data_cDataset(type_cBoolean const& value) : m_letter(new data_cValueLetter<type_cBoolean>(value)) {}
data_cDataset::data_cDataset(barr_c1DBoolArray const& value)
    : m_letter(new data_cValueLetter<barr_c1DBoolArray>(value)) {}
data_cDataset::data_cDataset(barr_c2DBoolArray const& value)
    : m_letter(new data_cValueLetter<barr_c2DBoolArray>(value)) {}
data_cDataset::data_cDataset(pnum_cNumber const& value) : m_letter(new data_cValueLetter<pnum_cNumber>(value)) {}
data_cDataset::data_cDataset(darr_c1DArray const& value) : m_letter(new data_cValueLetter<darr_c1DArray>(value)) {}
data_cDataset::data_cDataset(darr_c2DArray const& value) : m_letter(new data_cValueLetter<darr_c2DArray>(value)) {}

// other.m_letter is never null, so the copy is always a deep one made through the letter's own
// class.
data_cDataset::data_cDataset(data_cDataset const& other) : m_letter(other.m_letter->pCopy()) {}

data_cDataset& data_cDataset::operator=(data_cDataset const& other) {
    // The self-assignment check avoids making a needless copy.
    if (this != &other) {
        std::unique_ptr<data_cLetter> copy(other.m_letter->pCopy());  // may throw: nothing changed yet
        // The old letter is destroyed only here, after the copy has been built.
        m_letter = std::move(copy);
    }
    return *this;
}

data_cDataset::~data_cDataset() = default;

data_eDatasetType data_cDataset::DatasetType() const { return m_letter->DatasetType(); }

template <class T>
T data_cDataset::Get() const {
    constexpr data_eDatasetType wanted = data_sDatasetTypeOf<T>::value;
    data_eDatasetType const held = m_letter->DatasetType();
    // Example: a dataset holding a number that is converted to darr_c1DArray throws "The dataset
    // holds a number, not a 1D data array."
    if (held != wanted) {
        throw expt_cUserException(ErrorFile, ConversionErrorLine,
                                  str_cString("The dataset holds ") + KindName(held) + ", not " + KindName(wanted) +
                                      ".");
    }
    // The cast happens only after the kinds match, and data_sDatasetTypeOf maps each kind to
    // exactly one type. T(...) returns a copy, so the caller never holds a reference into the
    // letter.
    return T(*static_cast<T const*>(m_letter->pValue()));
}

// Get is a template defined only in this file, so these six operators are where its instantiations
// come from.
data_cDataset::operator type_cBoolean() const { return Get<type_cBoolean>(); }
data_cDataset::operator barr_c1DBoolArray() const { return Get<barr_c1DBoolArray>(); }
data_cDataset::operator barr_c2DBoolArray() const { return Get<barr_c2DBoolArray>(); }
data_cDataset::operator pnum_cNumber() const { return Get<pnum_cNumber>(); }
data_cDataset::operator darr_c1DArray() const { return Get<darr_c1DArray>(); }
data_cDataset::operator darr_c2DArray() const { return Get<darr_c2DArray>(); }

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr char const* data_cDataset::ErrorFile;
constexpr int data_cDataset::ConversionErrorLine;
#pragma GCC diagnostic pop
