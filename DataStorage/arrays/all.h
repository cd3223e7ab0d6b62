// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parray1d.h"
#include "DataStorage/arrays/parray2d.h"
