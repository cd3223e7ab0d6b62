// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/io/asciicol.h"
#include "DataStorage/io/bitmap.h"
#include "DataStorage/io/textcolumns.h"
