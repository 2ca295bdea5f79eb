// iso2022jp_bench convert IN OUT: converts the code page 932 file IN to
// ISO-2022-JP in OUT with ConvertToIso2022Jp, as a filter program would
// (read, convert in one call, write).
// iso2022jp_bench time IN REPETITIONS: converts IN in memory REPETITIONS
// times and prints the CPU microseconds of each conversion, one per line
// (CPU time, not wall time: the machine may be shared).
// Built natively: the conversion makes no Windows call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <time.h>

#include "notify/iso2022jp.h"

namespace {

bool ReadAll(const char* path, std::string& text) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
  bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: iso2022jp_bench convert IN OUT | time IN REPETITIONS\n");
    return 2;
  }
  std::string text, converted;
  if (!ReadAll(argv[2], text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  // The conversion takes a NUL-terminated text: a NUL byte would end it early.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    std::fprintf(stderr, "%s holds a NUL byte\n", argv[2]);
    return 1;
  }
  if (std::strcmp(argv[1], "convert") == 0) {
    kestrelon::ConvertToIso2022Jp(text.c_str(), converted);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    bool ok = std::fwrite(converted.data(), 1, converted.size(), out) == converted.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
  }
  if (std::strcmp(argv[1], "time") == 0) {
    long repetitions = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < repetitions; ++i) {
      timespec start, stop;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
      kestrelon::ConvertToIso2022Jp(text.c_str(), converted);
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &stop);
      long long us = (stop.tv_sec - start.tv_sec) * 1000000LL + (stop.tv_nsec - start.tv_nsec) / 1000;
      std::printf("%lld\n", us);
    }
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
