// The expansion as the notices use it: the local clock of this machine.
#include <windows.h>

#include "core/host_table.h"
#include "core/seams.h"
#include "core/templates.h"

namespace kestrelon {

void ExpandTemplates(char* text, size_t cap, const char* host) {
  SYSTEMTIME now;
  ReadLocalTime(&now);
  TemplateTime when{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  ExpandTemplatesWith(text, cap, host, when);
}

void ExpandTemplates(char* text, size_t cap) { ExpandTemplates(text, cap, CurrentHostName()); }

}  // namespace kestrelon
