/*
 * Defines the two Null sentinels; only these objects answer IsNull true.
 */
#include "DataStorage/geometry/indexrange.h"

constinit rnge_c1DIndexRange const rnge_c1DIndexRange::Null;
constinit rnge_c2DIndexRange const rnge_c2DIndexRange::Null;
