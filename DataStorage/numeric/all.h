// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/numeric/datatype.h"
#include "DataStorage/numeric/pnumber.h"
#include "DataStorage/numeric/convert.h"
