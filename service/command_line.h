// The service control manager operations behind the service program's
// switches. Each returns 1 on success and 0 on failure; a failure's report
// is shown in a box captioned "Kestrelon" (a person who runs a switch by
// hand has no console), a success stays silent.
#pragma once

#include <windows.h>

#include <cstddef>

#include "core/seams.h"  // ChangeServiceConfigSeam, ServiceControlSeams

namespace kestrelon {

enum class ServiceMode { Remove, Stop, Start };

// The program: the switch of argument (the command line after the
// program's name), run with administrator rights where it needs them. A
// switch that changes the machine, run without them, starts the program
// again with them (the elevation prompt), waits for it and returns its
// exit code; refused, it says that administrator rights are needed and
// returns 0.
int RunCommandLine(const char* argument);

// Starts this program again elevated with argument and the elevated marker.
int RunWithAdministratorRights(const char* argument);

int RunServiceDispatcher();
int InstallService();
int ManageService(ServiceMode mode);

// "-c": the main settings dialog, then, when it saved while the service
// runs, OfferServiceRestart. Returns 0: the exit code of "-c" says nothing.
int RunSettingsSwitch();

// A running service keeps the settings it read at its start. Asks whether
// to restart it now and, on Yes, stops it (waiting at most
// kRestartWaitMs for it to stop) and starts it again. A stopped service
// (installed, the first settings just saved) is offered a start instead.
// Nothing is asked when the service is not installed or on its way to a
// stop or a start. Returns 1 when the service was restarted or started; a
// failure is shown in a box that says in which state the service was left.
int OfferServiceRestart();

// How long the restart waits for each of the stop and the start, and how
// often it looks at the service's state meanwhile.
constexpr DWORD kRestartWaitMs = 30000;
constexpr DWORD kRestartPollMs = 250;

// Appends "Error : <what>\nError Code = <n>\nError Message :\n<system
// text>\n" for the last system error to report (at most 1023 bytes in all).
void FormatLastError(const char* what, char* report, size_t cap);

// The program's instance, through which the dialogs load their resources.
extern HINSTANCE ProgramInstance;

}  // namespace kestrelon
