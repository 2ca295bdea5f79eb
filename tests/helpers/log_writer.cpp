// log_writer FILE TAG COUNT: appends COUNT event lines "TAG n" to FILE
// through the event log, for the tests of appends from two processes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "notify/text_util.h"
#include "notify/event_log.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  kestrelon::Settings.Log = 1;
  kestrelon::CopyText(kestrelon::Settings.LogFileName, kestrelon::kPathCap, argv[1]);
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    char message[64];
    std::snprintf(message, sizeof message, "%s %d", argv[2], i);
    kestrelon::EventLog::Write(message, "SUCCESS");
  }
  return 0;
}
