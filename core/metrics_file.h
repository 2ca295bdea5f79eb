// The metrics file: the monitor's state after every pass of the service, in
// the text format of Prometheus, for central monitoring (windows_exporter's
// textfile collector, say) and for "-q".
#pragma once

#include <windows.h>

#include <string>

#include "core/status.h"

namespace kestrelon {

// %ProgramData%\Kestrelon\kestrelon.prom. The folder is made so that only
// Administrators and SYSTEM can write in it and every user can read it;
// "-q" run by anyone reads the file there.
std::string MetricsFolder();
std::string MetricsFilePath();

// Writes the file, and a copy in copyDir unless that is empty. Each is
// written whole under a temporary name in its own folder and renamed over
// the old one, so a reader never sees half a file. Returns ERROR_SUCCESS
// or the error of the first call that failed, whose path is then in
// *failedPath.
DWORD WriteMetricsFiles(const StatusSnapshot& s, const char* copyDir,
                        std::string* failedPath = nullptr);

// Reads the file; false (and GetLastError) when there is none to read.
bool ReadMetricsFile(std::string* text);

// The host entries are kept in the ANSI code page; the file is UTF-8.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

}  // namespace kestrelon
