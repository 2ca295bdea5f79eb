// Kestrelon: the service program. Without arguments (as the service control
// manager starts it) it is the service; a switch selects an operation.
#include <windows.h>

#include "core/seams.h"
#include "service/command_line.h"
#include "service/switches.h"

using namespace kestrelon;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR argument, int) {
  ProgramInstance = instance;
  switch (ClassifySwitch(argument)) {
    case CommandSwitch::RunService:
      return RunServiceDispatcher();
    case CommandSwitch::Install:
      return InstallService();
    case CommandSwitch::Remove:
      return ManageService(ServiceMode::Remove);
    case CommandSwitch::Start:
      return ManageService(ServiceMode::Start);
    case CommandSwitch::Stop:
      return ManageService(ServiceMode::Stop);
    case CommandSwitch::Settings:
      return RunSettingsSwitch();
    case CommandSwitch::Usage:
    default: {
      char usage[1024];
      BuildUsageText(usage, sizeof usage);
      ShowBox(nullptr, usage, "Kestrelon", MB_OK);
      return 0;
    }
  }
}
