// The stream forms the calibrated 1D and 2D arrays share: one axis of a
// calibration in the plain byte form, and the tagged read that gathers the
// number array's atoms and the calibration item before anything changes.
#pragma once

#include <cstdint>

#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/numeric/datatype.h"
#include "suite/binstream.h"
#include "suite/tagged.h"
#include "suite/types.h"

namespace darr_detail {

// One calibration axis in the plain byte form: offset and delta (8-byte
// floats), then the calibration index (32 bits).
inline void WriteAxis(bstr_cBinary_ostream& os, double offset, double delta, int index) {
    os.WriteValue<double>(offset).WriteValue<double>(delta).WriteValue<std::int32_t>(static_cast<std::int32_t>(index));
}

inline cal_cArrayCal ReadAxis(bstr_cBinary_istream& is) {
    double offset = 0.0;
    double delta = 1.0;
    std::int32_t index = 0;
    is.ReadValue(offset).ReadValue(delta).ReadValue(index);
    return cal_cArrayCal(offset, delta, index);
}

// The tagged read of a calibrated array into `target`: every item goes to
// the array's read buffer (an item it cannot read is skipped); `target`
// changes only when the object was read whole, holds a data item and a type
// code it knows. Envelope is the number array the data item is wrapped in.
template <class Envelope, class Darray, class IStream>
type_cBoolean ReadTagged(IStream& is, Darray& target) {
    typename Darray::sDarrayData buffer;
    type_cBoolean ok = true;
    while (ok && is.NextItem()) {
        if (!buffer.ReadAtom(is)) ok = is.SkipObject();
    }
    if (!ok || !is.Good()) return false;
    // An object without a data item has nothing to build the array from.
    if (buffer.letter == nullptr) return false;
    int const recorded = buffer.dataType;
    if (recorded < 0 || recorded > 10) return false;

    Darray read(Envelope(buffer.letter->Clone()), buffer.Calibration);
    if (recorded != 0) read.Convert(dtyp_cDataType(static_cast<dtyp_eDataType>(recorded)));
    target = read;
    return true;
}

}  // namespace darr_detail
