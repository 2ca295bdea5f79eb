/*
 * Runs the shell's folder and file choosers for the main dialog and puts the chosen path into the
 * matching edit field. Both shell calls go through function pointers that start out at the real
 * functions and can be replaced. A cancelled chooser changes nothing.
 */
#include "settings_ui/choosers.h"

#include <string>

#include "resources/resource.h"
#include "settings_ui/main_form.h"

namespace kestrelon {

namespace {
PIDLIST_ABSOLUTE RealBrowseForFolder(LPBROWSEINFOA info) { return SHBrowseForFolderA(info); }
BOOL RealOpenFileName(LPOPENFILENAMEA record) { return GetOpenFileNameA(record); }
}  // namespace

BrowseForFolderFn BrowseForFolder = RealBrowseForFolder;
OpenFileNameFn OpenFileName = RealOpenFileName;

void BrowseLogFolder(HWND dialog) {
  IMalloc* allocator = nullptr;
  // The allocator is fetched before the chooser opens, since it must free the item list the
  // chooser returns; without it no chooser is shown.
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return;
  BROWSEINFOA info{};
  info.hwndOwner = dialog;
  info.lpszTitle = "フォルダを指定してください";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = BrowseForFolder(&info);
  if (item != nullptr) {
    // SHGetPathFromIDListA writes at most MAX_PATH bytes.
    char folder[1024] = "";
    if (SHGetPathFromIDListA(item, folder)) {
      std::string path = LogFileInFolder(folder);
      SetDlgItemTextA(dialog, IDC_MAIN_LOG_FILE, path.c_str());
    }
    allocator->Free(item);
  }
  allocator->Release();
}

void BrowseProgramFile(HWND dialog) {
  // Pairs of label and pattern; the last \0 and the literal's own NUL form the empty string that
  // ends the list.
  static const char kFilter[] = "実行ファイル(*.exe)\0*.exe\0すべてのファイル(*.*)\0*.*\0";
  char file[1024] = "";
  OPENFILENAMEA record{};
  // The record without the fields added after the Windows 2000 layout.
  record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  record.hwndOwner = dialog;
  record.lpstrFilter = kFilter;
  record.nFilterIndex = 1;
  record.lpstrFile = file;
  record.nMaxFile = sizeof file;
  record.lpstrTitle = "比較読込";
  record.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  record.lpstrDefExt = "nem";
  if (OpenFileName(&record)) SetDlgItemTextA(dialog, IDC_MAIN_EXEC_FILE, file);
}

}  // namespace kestrelon
