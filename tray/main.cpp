// Kestrelon9x: the tray edition, a single-instance program with an icon in
// the notification area.
#include <windows.h>

#include "tray/tray_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return kestrelon::RunTrayProgram(instance);
}
