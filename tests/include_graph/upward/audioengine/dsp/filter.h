#pragma once
#include "audioengine/session/stem.h"
