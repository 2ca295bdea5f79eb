// idle_waiter: a Windows program that does nothing but wait, so that the
// idle cost of the monitor can be set beside what any idle Wine process
// costs.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
