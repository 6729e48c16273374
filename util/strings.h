// Whitespace trimming, bounded appending and the prefix test.
#pragma once

#include "tavo.h"
