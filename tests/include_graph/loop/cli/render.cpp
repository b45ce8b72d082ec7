#include "cli/render.h"
#include "cli/play.h"
