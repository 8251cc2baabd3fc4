#pragma once

// The graph's display texts are marked as the tables' are.
#include "store/display_text.h"
