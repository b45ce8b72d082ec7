// How a track's solo and pan settings shape its part of the mix, the same in playback, in
// the window's export and in corvane-mix: which tracks are heard, and the pan law.
#pragma once

namespace corvane::audioengine {

// The gain of each channel of one track.
struct ChannelGains {
  double left = 1.0;
  double right = 1.0;
};

// Pan is a balance control: the stems are stereo already, so panning turns the far
// channel down and leaves the near one alone. With p the pan clamped to [-1, 1]:
//   left  = gain x min(1, 1 - p)      right = gain x min(1, 1 + p)
// Centre (0) multiplies both channels by exactly 1, so a centred track mixes bit for bit
// as a track without pan; full left (-1) silences the right channel, and -0.5 halves it.
ChannelGains panGains(double gain, double pan);

// A pan as the engine keeps it: clamped to [-1, 1].
double clampPan(double pan);

// Whether a track is heard: not muted, a gain other than 0, and, while any track of the
// mix is soloed, soloed itself. A track that is not heard is skipped and its filters keep
// their memory, as a muted track's do.
inline bool isHeard(bool muted, double gain, bool soloed, bool anySoloed) {
  return !muted && gain != 0 && (soloed || !anySoloed);
}

}  // namespace corvane::audioengine
