/*
 * Maps a position from one calibration to another. Carry turns one coordinate into its fraction of
 * the array's range and rescales that fraction onto delta × n steps starting at the target
 * calibration's Position(0). The 1D and 2D overloads call Carry once per axis with the array's
 * range, its element count and the target calibration's step.
 */
#include "DataStorage/calibrated/transform.h"

namespace {

// x' = fraction × delta × n + Position(0) of the target axis.
double Carry(double x, double start, double end, int n, double delta, double position0) {
    double const width = end - start;
    // Only an exactly zero width is caught here; a tiny nonzero width still divides and can give a
    // very large fraction.
    if (width == 0.0) return position0;
    double const fraction = (x - start) / width;
    // For example, x = 5 in the range 0..10 with n = 10, delta = 2 and Position(0) = 100 gives a
    // fraction of 0.5, so the result is 0.5 × 2 × 10 + 100 = 110.
    return fraction * delta * n + position0;
}

}  // namespace

pos_c1DPosition darr_Transform(pos_c1DPosition const& position, darr_c1DArray const& array,
                               cal_c1DArrayCal const& cal) {
    rnge_c1DRange const range = array.Range();
    return pos_c1DPosition(
        Carry(position.X(), range.StartX(), range.EndX(), array.NumIndices(), cal.DeltaX(), cal.PositionX(0)));
}

pos_c2DPosition darr_Transform(pos_c2DPosition const& position, darr_c2DArray const& array,
                               cal_c2DArrayCal const& cal) {
    rnge_c2DRange const range = array.Range();
    // The 2D range is given as left/bottom plus size, so each axis end is the start plus the size.
    double const x = Carry(position.X(), range.Left(), range.Left() + range.SizeX(), array.NumIndicesX(),
                           cal.DeltaX(), cal.PositionX(0));
    double const y = Carry(position.Y(), range.Bottom(), range.Bottom() + range.SizeY(), array.NumIndicesY(),
                           cal.DeltaY(), cal.PositionY(0));
    return pos_c2DPosition(x, y);
}
