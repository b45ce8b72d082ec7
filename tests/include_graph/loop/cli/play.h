#pragma once
#include "cli/mix.h"
