// The expansion as the notices use it: the local clock of this machine.
#include <windows.h>

#include "core/seams.h"
#include "core/templates.h"

namespace kestrelon {

TemplateTime LocalTemplateTime() {
  SYSTEMTIME now;
  ReadLocalTime(&now);
  return TemplateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void ExpandTemplates(char* text, size_t cap, const char* host) {
  ExpandTemplatesWith(text, cap, host, LocalTemplateTime());
}

}  // namespace kestrelon
