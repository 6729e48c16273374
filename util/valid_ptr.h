// The cheap "is this address mapped" test.
#pragma once

#include "tavo.h"
