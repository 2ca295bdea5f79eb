#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

// Windows Sockets are started by the host programs before any monitoring;
// the tests do the same.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  int rc = RUN_ALL_TESTS();
  WSACleanup();
  return rc;
}
