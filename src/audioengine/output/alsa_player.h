// The player of an ALSA output: pulls bytes from its source into a ring of its own on a
// thread of its own and writes them to the device while started. Only that thread ever
// calls into the PCM, so a device that stops answering holds that thread alone: every
// command and question of the owner is answered at once whatever the device does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "audioengine/output/alsa_device.h"
#include "audioengine/output/sound_output.h"

namespace corvane::audioengine {

// The player's buffer until the owner sets another size.
inline constexpr std::int64_t kAlsaDefaultPlayerBufferBytes = 8192;

// How long one call into the device may go unanswered before the player reports the
// device as failed (it recovers if the call returns after all).
inline constexpr std::chrono::seconds kAlsaStuckAfter{2};

// A player on `device` (opened, and claimed by `claim`) pulling from `source`; a player
// that cannot start its thread reports why and does nothing else.
std::unique_ptr<OutputPlayer> makeAlsaPlayer(std::shared_ptr<AlsaDevice> device, DeviceClaim claim,
                                             ByteSource& source);
// A player that failed before it could play: it reports `error` and does nothing else.
std::unique_ptr<OutputPlayer> makeFailedAlsaPlayer(support::Error error);

}  // namespace corvane::audioengine
