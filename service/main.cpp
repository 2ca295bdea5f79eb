// Kestrelon: the service program. Without arguments (as the service control
// manager starts it) it is the service; a switch selects an operation.
#include <windows.h>

#include "service/command_line.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR argument, int) {
  kestrelon::ProgramInstance = instance;
  return kestrelon::RunCommandLine(argument);
}
