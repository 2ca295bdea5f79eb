// mail_tls_bench SERVER PLAIN_PORT SECURE_PORT USER PASSWORD MAILS: sends
// MAILS notice mails in a row, in this one process, first in the clear to
// PLAIN_PORT and then with STARTTLS and AUTH to SECURE_PORT, each mail a
// connection of its own as the monitor makes it, and prints one line per
// mail:
//   mail plain|secure INDEX MICROSECONDS SENT
// The first mail of each kind pays for what a process does once (loading
// Schannel, the first chain check); the caller compares the later ones.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notify/mail_client.h"

using namespace kestrelon;

namespace {

long long Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return counter.QuadPart * 1000000 / frequency.QuadPart;
}

int SendOne(const char* server, uint16_t port, int security, const char* user,
            const char* password) {
  static char recipients[3][kMailSlotCap] = {"admin@kestrelon.test", "", ""};
  MailClient client(nullptr);
  int sent = 0;
  if (client.Connect(server, port, security) != 0)
    sent = client.SendMail("kestrelon@kestrelon.test", recipients, "【障害】監視ホスト無応答",
                           "192.168.0.1 サーバからの応答がありません\r\n", user, password);
  client.Close();
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: mail_tls_bench SERVER PLAIN_PORT SECURE_PORT USER PASSWORD MAILS\n");
    return 2;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const char* server = argv[1];
  int mails = std::atoi(argv[6]);
  for (int secure = 0; secure < 2; ++secure) {
    for (int i = 0; i < mails; ++i) {
      long long start = Now();
      int sent = secure ? SendOne(server, static_cast<uint16_t>(std::atoi(argv[3])),
                                  kSecurityStartTls, argv[4], argv[5])
                        : SendOne(server, static_cast<uint16_t>(std::atoi(argv[2])),
                                  kSecurityNone, nullptr, nullptr);
      std::printf("mail %s %d %lld %d\n", secure ? "secure" : "plain", i, Now() - start, sent);
      std::fflush(stdout);
    }
  }
  WSACleanup();
  return 0;
}
