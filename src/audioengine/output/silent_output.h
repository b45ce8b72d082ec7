// An output that plays nothing: it is ready at once, never fails, and its player
// discards what it pulls at the real-time rate of the format, so an engine driving it
// behaves as it does on a device (the command-line companion uses it).
#pragma once

#include "audioengine/output/sound_output.h"

namespace corvane::audioengine {

OutputFactory silentOutputFactory();

}  // namespace corvane::audioengine
