// A file that breaks the floors on purpose: the check must refuse it.
#pragma once

#include "core/UnitTypeDefs.h"
