/* Reads the stems given on the command line with libsndfile into interleaved doubles,
 * one after another, keeping every stem in memory as a session does, and prints the wall
 * time and the process's peak resident memory. */
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  double** stems = calloc(argc, sizeof *stems);
  double start = now();
  for (int i = 1; i < argc; ++i) {
    SF_INFO info = {0};
    SNDFILE* file = sf_open(argv[i], SFM_READ, &info);
    if (!file) {
      fprintf(stderr, "sf_open %s: %s\n", argv[i], sf_strerror(NULL));
      return 1;
    }
    stems[i] = malloc(sizeof(double) * info.frames * info.channels);
    if (sf_readf_double(file, stems[i], info.frames) != info.frames) {
      fprintf(stderr, "sf_readf_double %s: short read\n", argv[i]);
      return 1;
    }
    sf_close(file);
  }
  double elapsed = now() - start;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("sndfile  load %.3f s  peak %.1f MB\n", elapsed, usage.ru_maxrss / 1024.0);
  return 0;
}
