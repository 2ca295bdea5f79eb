// The expansion as the notices use it: the monitor's current host and the
// local clock of this machine.
#include <windows.h>

#include "core/host_table.h"
#include "core/seams.h"
#include "core/templates.h"

namespace kestrelon {

void ExpandTemplates(char* text, size_t cap) {
  SYSTEMTIME now;
  ReadLocalTime(&now);
  TemplateTime when{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  ExpandTemplatesWith(text, cap, CurrentHostName(), when);
}

}  // namespace kestrelon
