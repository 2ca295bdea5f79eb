// The two file-system choosers of the main dialog: a folder for the log
// file and the program to run on a failure. The shell dialogs are reached
// through one seam each (BrowseForFolder, OpenFileName), so that tests can
// answer them.
#pragma once

#include <windows.h>

#include "core/seams.h"  // BrowseForFolder, OpenFileName

namespace kestrelon {

// Asks for a folder and sets the log file field 1005 to the file
// "Kestrelon.log" in it; cancel or a folder outside the file system leaves
// the field as it was.
void BrowseLogFolder(HWND dialog);

// Asks for an existing program (service build) and sets field 1006 to
// its full path; cancel leaves the field as it was.
void BrowseProgramFile(HWND dialog);

}  // namespace kestrelon
