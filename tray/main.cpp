// Kestrelon9x: the tray edition, a single-instance program with an icon in
// the notification area.
#include <windows.h>

#include <cstring>
#include <string>

#include "settings_ui/save_flow.h"
#include "tray/tray_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR argument, int) {
  // The elevated copy a settings save starts where the user may not write:
  // it only puts the staged files in place, before (and without) the
  // single-instance window.
  const size_t length = std::strlen(kestrelon::kInstallSettingsSwitch);
  if (argument != nullptr && std::strncmp(argument, kestrelon::kInstallSettingsSwitch, length) == 0 &&
      argument[length] == ' ') {
    std::string folder = argument + length + 1;
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    return kestrelon::InstallStagedSettings(folder.c_str());
  }
  return kestrelon::RunTrayProgram(instance);
}
