// Kestrelon9x: the tray edition.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::fprintf(stderr, "Kestrelon9x: the tray edition is not available in this build.\n");
  return 1;
}
