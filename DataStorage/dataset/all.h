// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/dataset/dataset.h"
#include "DataStorage/dataset/application.h"
