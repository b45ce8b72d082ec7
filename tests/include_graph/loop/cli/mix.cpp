#include "cli/mix.h"
#include "cli/render.h"
