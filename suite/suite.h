// The utility and constants layer on which the library is built.
#pragma once

#include "suite/binstream.h"
#include "suite/constants.h"
#include "suite/exceptions.h"
#include "suite/export.h"
#include "suite/memory.h"
#include "suite/messages.h"
#include "suite/paths.h"
#include "suite/ptrlist.h"
#include "suite/application.h"
#include "suite/strings.h"
#include "suite/tagged.h"
#include "suite/types.h"
