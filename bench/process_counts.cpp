// process_counts IMAGE: measures the running process whose image name is
// IMAGE (for example Kestrelon.exe) from outside, as a soak needs it, and
// prints one line:
//
//   counts PID HANDLES FRESH PRIVATE_USAGE PAGEFILE_USAGE WORKING_SET
//
// HANDLES is what GetProcessHandleCount says (Wine answers 0). FRESH is the
// value / 4 of a handle made in that process by DuplicateHandle and closed
// there again at once: handles are given out lowest free slot first, so it
// grows with a leak where no count is kept. The memory figures are those
// of GetProcessMemoryInfo (private bytes are PrivateUsage on Windows; Wine
// leaves it 0 and fills PagefileUsage). Exits with 1 when no such process
// runs or it cannot be opened.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

DWORD FindProcess(const char* image) {
  DWORD found = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more && found == 0;
       more = Process32Next(snapshot, &entry))
    if (_stricmp(entry.szExeFile, image) == 0) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: process_counts IMAGE\n");
    return 2;
  }
  DWORD pid = FindProcess(argv[1]);
  if (pid == 0) return 1;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE,
                               FALSE, pid);
  if (process == nullptr) return 1;
  DWORD handles = 0;
  if (!GetProcessHandleCount(process, &handles)) handles = 0;
  unsigned long fresh = 0;
  HANDLE local = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE there = nullptr;
  if (local != nullptr &&
      DuplicateHandle(GetCurrentProcess(), local, process, &there, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    fresh = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(there) / 4);
    // Taken back here and closed: Wine does not close a source handle for
    // a null target process.
    HANDLE back = nullptr;
    if (DuplicateHandle(process, there, GetCurrentProcess(), &back, 0, FALSE,
                        DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
      CloseHandle(back);
  }
  if (local != nullptr) CloseHandle(local);
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  unsigned long long privateBytes = 0, pagefile = 0, workingSet = 0;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    privateBytes = counters.PrivateUsage;
    pagefile = counters.PagefileUsage;
    workingSet = counters.WorkingSetSize;
  }
  CloseHandle(process);
  std::printf("counts %lu %lu %lu %llu %llu %llu\n", static_cast<unsigned long>(pid),
              static_cast<unsigned long>(handles), fresh, privateBytes, pagefile, workingSet);
  return 0;
}
