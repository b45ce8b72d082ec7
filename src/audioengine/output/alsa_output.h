// The sound output that is heard: ALSA's "default" PCM, opened in the background, with a
// player that pulls audio from its byte source on a thread of its own.
#pragma once

#include "audioengine/output/sound_output.h"

namespace corvane::audioengine {

// Opens an output context for `options` (signed 16-bit little-endian, interleaved). Invalid
// options fail at once; the device itself is opened in the background, and its outcome
// shows in the context's waitReady() and error(). Every call starts from the beginning,
// rereading the ALSA configuration, so a sound server that has come up since an earlier
// failure is found.
support::Result<std::unique_ptr<OutputContext>> openAlsaOutput(const OutputOptions& options);

// The factory the program and `corvane-mix play` hand to the engine.
OutputFactory alsaOutputFactory();

}  // namespace corvane::audioengine
