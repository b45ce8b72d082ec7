// ThreadSanitizer's reports about the sound server's client library, which ALSA's default
// PCM loads: the library runs a thread of its own and synchronises with it through its
// own lock-free code, which the sanitizer cannot see (the library is not instrumented), so
// it reports races on the library's own objects (its mutexes, allocated on the player's
// thread and locked on the library's). The program hands the library nothing across
// threads: every device call is made on the player's thread.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulse\n";
}
