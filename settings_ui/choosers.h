// The two file-system choosers of the main dialog: a folder for the log
// file and the program to run on a failure. The shell dialogs are reached
// through one function pointer each, so that tests can answer them.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

namespace kestrelon {

using BrowseForFolderFn = PIDLIST_ABSOLUTE (*)(LPBROWSEINFOA info);
using OpenFileNameFn = BOOL (*)(LPOPENFILENAMEA record);

extern BrowseForFolderFn BrowseForFolder;  // SHBrowseForFolderA
extern OpenFileNameFn OpenFileName;        // GetOpenFileNameA

// Asks for a folder and sets the log file field 1005 to the file
// "Kestrelon.log" in it; cancel or a folder outside the file system leaves
// the field as it was.
void BrowseLogFolder(HWND dialog);

// Asks for an existing program (service build) and sets field 1006 to
// its full path; cancel leaves the field as it was.
void BrowseProgramFile(HWND dialog);

}  // namespace kestrelon
