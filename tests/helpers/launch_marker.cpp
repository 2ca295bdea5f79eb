// launch_marker: the program a test gives the monitor to launch. Each run
// appends one line to the file named like the program itself plus ".ran",
// telling how many arguments it got, so that a test sees that (and how
// often) it was started.
#include <windows.h>

#include <cstdio>

int main(int argc, char**) {
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self - 8);
  if (length == 0 || length >= sizeof self - 8) return 1;
  std::snprintf(self + length, 8, ".ran");
  FILE* marker = std::fopen(self, "ab");
  if (marker == nullptr) return 1;
  std::fprintf(marker, "ran arguments=%d\r\n", argc - 1);
  std::fclose(marker);
  return 0;
}
