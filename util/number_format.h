// Integer and hexadecimal formatting into caller buffers.
#pragma once

#include "tavo.h"
