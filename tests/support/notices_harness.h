// A fixture for the failure notices, on top of the monitor harness: real
// mail servers on loopback (MailSink), real local mailslots in place of the
// remote messenger mailslots, a name service answered from a small table so
// that no lookup leaves the machine, and a real program to launch that
// leaves a marker. Used by the tests of both builds.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/failure_notices.h"
#include "core/watched_host.h"
#include "core/monitor.h"
#include "core/settings.h"
#include "core/variant.h"
#include "notify/mail_auth.h"
#include "notify/mail_client.h"
#include "notify/messenger.h"
#include "core/notice_mail.h"
#include "support/mail_sink.h"
#include "support/monitor_harness.h"
#include "support/windir.h"

namespace notices_harness {

using Lines = std::vector<std::string>;

constexpr UINT kErrorFlags = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr UINT kFailureFlags = MB_RETRYCANCEL | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
const char kPopBox[] =
    "メール送信でエラーが発生しました\nメール設定を見直してください\n原因 : POP サーバへの接続に失敗";
const char kSmtpBox[] =
    "メール送信でエラーが発生しました\nメール設定を見直してください\n原因 : SMTP サーバへの接続に失敗";
const char kNoConnectionBox[] = "メッセージ送信ができません\n接続に失敗しました";
const char kTooLargeBox[] = "メッセージ送信に失敗しました\nデータサイズが大きすぎます";
const char kClientBoxCaption[] = "送信に失敗しました";

inline std::string FailureBoxText(const std::string& host) {
  return "サーバ " + host +
         " からの応答が有りません\n[再試行]を押すと監視を続行します\n"
         "[キャンセル]を押すとサービスを停止します";
}

// How a box is shown in the expectations: our own boxes as
// "ok|TEXT" or "retrycancel|TEXT" (checked to carry the build's caption
// and no icon), the mail client's failure box as "client".
inline std::string BoxLine(const monitor_harness::Box& box) {
  if (box.caption == kClientBoxCaption) return "client";
  std::string kind = box.flags == kErrorFlags      ? "ok"
                     : box.flags == kFailureFlags ? "retrycancel"
                                                  : "flags " + std::to_string(box.flags);
  if (box.caption != kestrelon::kBoxCaption) kind += " caption " + box.caption;
  return kind + "|" + box.text;
}
inline std::string OkBox(const std::string& text) { return "ok|" + text; }
inline std::string FailureBox(const std::string& host) {
  return "retrycancel|" + FailureBoxText(host);
}

// ---- The name service ----------------------------------------------------

// Official names by the name or the dotted address asked for; anything
// else is unknown. Every question is recorded.
struct NameService {
  std::map<std::string, std::string> byName, byAddress;
  Lines questions;  // "name NAME" or "address A.B.C.D length L family F"
  char official[kestrelon::kTextCap];
  char* aliases[1] = {nullptr};
  in_addr address;
  char* addresses[2] = {nullptr, nullptr};
  hostent entry;
};

inline NameService& Names() {
  static NameService names;
  return names;
}

inline hostent* Answer(const std::string& official) {
  NameService& n = Names();
  kestrelon::CopyText(n.official, sizeof n.official, official.c_str());
  n.address.s_addr = inet_addr("10.254.0.99");
  n.addresses[0] = reinterpret_cast<char*>(&n.address);
  n.entry.h_name = n.official;
  n.entry.h_aliases = n.aliases;
  n.entry.h_addrtype = AF_INET;
  n.entry.h_length = 4;
  n.entry.h_addr_list = n.addresses;
  return &n.entry;
}

inline hostent* WSAAPI FakeByName(const char* name) {
  NameService& n = Names();
  n.questions.push_back(std::string("name ") + name);
  auto found = n.byName.find(name);
  if (found == n.byName.end()) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  return Answer(found->second);
}

inline hostent* WSAAPI FakeByAddr(const char* address, int length, int family) {
  NameService& n = Names();
  char text[96];
  const unsigned char* b = reinterpret_cast<const unsigned char*>(address);
  std::snprintf(text, sizeof text, "address %u.%u.%u.%u length %d family %d", b[0], b[1], b[2],
                b[3], length, family);
  n.questions.push_back(text);
  char dotted[32];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  auto found = n.byAddress.find(dotted);
  if (length != 4 || family != AF_INET || found == n.byAddress.end()) {
    WSASetLastError(WSANO_DATA);
    return nullptr;
  }
  return Answer(found->second);
}

// ---- Mailslots -----------------------------------------------------------

// The remote messenger mailslot \\NAME\mailslot\messngr is opened as the
// local mailslot \\.\mailslot\knot_PID\NAME, which exists only when a test
// made it: so the name in the path decides where the block lands, and a
// name without a local mailslot fails to open for real.
struct Opened {
  std::string path;
  DWORD access, share, disposition, attributes;
  bool security, templateFile;
};

inline std::vector<Opened>& Opens() {
  static std::vector<Opened> opens;
  return opens;
}

inline std::string LocalSlotPath(const std::string& name) {
  return "\\\\.\\mailslot\\knot_" + std::to_string(GetCurrentProcessId()) + "\\" + name;
}

inline HANDLE WINAPI RedirectedOpen(LPCSTR path, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                    DWORD attributes, HANDLE templateFile) {
  Opens().push_back({path, access, share, disposition, attributes, security != nullptr,
                     templateFile != nullptr});
  static const std::regex remote(R"(\\\\([^\\]*)\\mailslot\\messngr)");
  std::cmatch m;
  if (!std::regex_match(path, m, remote)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileA(LocalSlotPath(m[1].str()).c_str(), access, share, security, disposition,
                     attributes, templateFile);
}

// A local mailslot that stands for one machine's messenger mailslot.
class LocalSlot {
 public:
  explicit LocalSlot(const std::string& name) {
    handle_ = CreateMailslotA(LocalSlotPath(name).c_str(), 0, 0, nullptr);
  }
  ~LocalSlot() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  LocalSlot(const LocalSlot&) = delete;
  LocalSlot& operator=(const LocalSlot&) = delete;
  bool Made() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Every message waiting in the mailslot, oldest first.
  Lines Messages() {
    Lines out;
    for (;;) {
      DWORD next = MAILSLOT_NO_MESSAGE, count = 0;
      if (!GetMailslotInfo(handle_, nullptr, &next, &count, nullptr) ||
          next == MAILSLOT_NO_MESSAGE)
        return out;
      std::string message(next, '\0');
      DWORD got = 0;
      if (!ReadFile(handle_, &message[0], next, &got, nullptr)) return out;
      message.resize(got);
      out.push_back(message);
    }
  }

 private:
  HANDLE handle_;
};

// ---- The program to launch -----------------------------------------------

// A copy of launch_marker.exe in a folder of this test; each start of it
// adds one line to PATH.ran.
class MarkerProgram {
 public:
  MarkerProgram() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string source = self;
    source = source.substr(0, source.rfind('\\'));
    source = source.substr(0, source.rfind('\\')) + "\\helpers\\launch_marker.exe";
    path_ = testing_support::FreshTempDir("launch") + "\\launch_marker.exe";
    copied_ = CopyFileA(source.c_str(), path_.c_str(), FALSE) != 0;
  }
  bool Ready() const { return copied_; }
  const std::string& Path() const { return path_; }
  std::string Marker() const { return testing_support::ReadFileBytes(path_ + ".ran"); }

  // How often the program has run, once that is at least expected (waits
  // up to ten seconds for a program started but not yet done); with
  // expected 0 it waits a little so that a late start would still show.
  int Runs(int expected) const {
    int runs = 0;
    for (int i = 0; i < (expected == 0 ? 15 : 100); ++i) {
      runs = Count();
      if (expected > 0 && runs >= expected) break;
      Sleep(100);
    }
    return runs;
  }

 private:
  int Count() const {
    std::string text = Marker();
    int lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    return lines;
  }
  std::string path_;
  bool copied_ = false;
};

// ---- Mails and the event log ---------------------------------------------

inline std::string Iso2022Jp(const std::string& text) {
  std::string out;
  kestrelon::MailClient::ToIso2022Jp(text.c_str(), out);
  return out;
}

struct SentMail {
  std::string rcpts;    // the RCPT TO addresses, joined by "|"
  std::string subject;  // ISO-2022-JP, the encoded-words decoded and joined
  std::string body;     // as it travelled, up to the end of the mail text
};

// The ISO-2022-JP text of a Subject field: its encoded-words decoded and
// joined, with the escapes that only the cut between two words made
// taken out again.
inline std::string SubjectText(const std::string& field) {
  const std::string head = "=?ISO-2022-JP?B?";
  if (field.compare(0, head.size(), head) != 0) return field;
  std::string text;
  size_t at = 0;
  while ((at = field.find(head, at)) != std::string::npos) {
    size_t end = field.find("?=", at + head.size());
    std::string data;
    kestrelon::Base64Decode(field.substr(at + head.size(), end - at - head.size()), data);
    text += data;
    at = end + 2;
  }
  const std::string seam = "\x1b(B\x1b$B";
  for (size_t cut; (cut = text.find(seam)) != std::string::npos;) text.erase(cut, seam.size());
  return text;
}

// The mails of the conversations that got as far as the mail text.
inline std::vector<SentMail> MailsOf(const Lines& conversations) {
  std::vector<SentMail> out;
  for (const std::string& c : conversations) {
    size_t data = c.find("\r\nDATA\r\n");
    if (data == std::string::npos) continue;
    SentMail mail;
    for (size_t at = 0; (at = c.find("RCPT TO:<", at)) != std::string::npos && at < data;) {
      size_t end = c.find(">\r\n", at);
      mail.rcpts += (mail.rcpts.empty() ? "" : "|") + c.substr(at + 9, end - at - 9);
      at = end;
    }
    size_t subject = c.find("\r\nSubject: ", data);
    size_t headerEnd = c.find("\r\n\r\n", data + 2);
    size_t textEnd = c.find("\r\n.\r\n", headerEnd);
    if (subject == std::string::npos || headerEnd == std::string::npos ||
        textEnd == std::string::npos)
      continue;
    // A folded field goes on on lines that start with a blank.
    size_t subjectEnd = c.find("\r\n", subject + 2);
    while (c.compare(subjectEnd, 3, "\r\n ") == 0) subjectEnd = c.find("\r\n", subjectEnd + 2);
    std::string field = c.substr(subject + 11, subjectEnd - subject - 11);
    for (size_t fold; (fold = field.find("\r\n ")) != std::string::npos;) field.erase(fold, 3);
    mail.subject = SubjectText(field);
    mail.body = textEnd < headerEnd + 4 ? "" : c.substr(headerEnd + 4, textEnd + 2 - headerEnd - 4);
    out.push_back(mail);
  }
  return out;
}

// The event lines of the log as "message|status" (padding dropped); the
// separator, the start line, the host list and the lines of the mail
// transcript records are left out. A record's first line is an event line
// ("通知メールの送信|SUCCESS").
inline Lines Events(const std::string& logPath) {
  static const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t([^\t]*)\t(.*))");
  std::string text = testing_support::ReadFileBytes(logPath);
  Lines out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(at, end - at);
    at = end + 2;
    std::smatch m;
    if (!std::regex_match(one, m, line)) continue;
    std::string message = m[1].str();
    message.erase(message.find_last_not_of(' ') + 1);
    if (message.rfind("Kestrelon実行開始", 0) == 0 || message.rfind("監視ホスト", 0) == 0) continue;
    out.push_back(message + "|" + m[2].str());
  }
  return out;
}

inline std::string Joined(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// ---- The fixture ---------------------------------------------------------

// Ports of one test program: its SMTP and POP servers, and one where
// nobody listens.
struct Ports {
  uint16_t smtp, pop, refused;
};

class NoticesTest : public monitor_harness::MonitorTest {
 protected:
  explicit NoticesTest(Ports ports) : ports_(ports) {}

  void SetUp() override {
    MonitorTest::SetUp();
    static testing_support::MailSink smtp(ports_.smtp, testing_support::MailSink::kSmtp);
    static testing_support::MailSink pop(ports_.pop, testing_support::MailSink::kPop);
    smtp_ = &smtp;
    pop_ = &pop;
    ASSERT_TRUE(smtp.Listening() && pop.Listening()) << "test mail servers";
    smtp.Reset();
    pop.Reset();

    seams.Install(kestrelon::ServiceMail, &kestrelon::SendServiceMail);
    seams.Install(kestrelon::MessengerHostByName, &FakeByName);
    seams.Install(kestrelon::MessengerHostByAddr, &FakeByAddr);
    seams.Install(kestrelon::OpenMailslot, &RedirectedOpen);
    kestrelon::MailClient::ConnectTimeLimit = 3000;
    kestrelon::MailClient::ReplyTimeLimit = 3000;
    kestrelon::MailClient::FinalReplyTimeLimit = 3000;
    Names().questions.clear();
    Names().byName = {{"pc01", "pc01.lan.example"}, {"ghost", "ghost.lan.example"}};
    Names().byAddress = {{"10.9.8.7", "pc07.lan.example"}};
    Opens().clear();

    using testing_support::SetIni;
    SetIni("HostName", "gw next");
    SetIni("Retry", "0");
    SetIni("SmtpSrv", "127.0.0.1");
    SetIni("SmtpPort", std::to_string(ports_.smtp).c_str());
    SetIni("PopSrv", "127.0.0.1");
    SetIni("PopPort", std::to_string(ports_.pop).c_str());
    SetIni("MailUser", "kestrel");
    SetIni("MailPass", "pop-secret");
    SetIni("MailFrom", "kestrelon@kestrelon.test");
    SetIni("MailSend1", "admin@kestrelon.test");
    SetIni("MailSend3", "ops@kestrelon.test");
    SetIni("MailTitle", "障害 %host%");
    SetIni("MsgHost", "pc01");
    testing_support::WriteFileBytes(testing_support::WindowsPath(kestrelon::kMailBodyFile),
                                    "%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n");
    testing_support::WriteFileBytes(testing_support::WindowsPath(kestrelon::kMessageBodyFile),
                                    "%host% 無応答 %time%");
  }

  void TearDown() override {
    direct_.reset();
    MonitorTest::TearDown();
    kestrelon::MailClient::ConnectTimeLimit = 30000;
    kestrelon::MailClient::ReplyTimeLimit = 30000;
    kestrelon::MailClient::FinalReplyTimeLimit = 180000;
  }

  // For calling a notice directly on the test thread: a monitor of the
  // test's own, without a thread, with the settings loaded as the monitor
  // loads them, "gw" current, no stop requested.
  void PrepareDirectCall() {
    direct_.reset(new kestrelon::Monitor());
    kestrelon::LoadSettings(direct_->Config());
    kestrelon::LoadSettings(kestrelon::Settings);
    kestrelon::CopyText(direct_->Hosts[0].Entry, kestrelon::kTextCap, "gw");
    direct_->CurrentHost = 0;
  }
  kestrelon::Monitor& Direct() { return *direct_; }
  bool StopRequested() { return direct_->StopRequested(); }

  Lines Boxes() {
    Lines out;
    for (const monitor_harness::Box& b : monitor_harness::TheWorld().boxes) out.push_back(BoxLine(b));
    return out;
  }
  std::vector<SentMail> Mails() { return MailsOf(smtp_->Conversations()); }
  Lines Subjects() {
    Lines out;
    for (const SentMail& m : Mails()) out.push_back(m.subject);
    return out;
  }

  Ports ports_;
  std::unique_ptr<kestrelon::Monitor> direct_;
  testing_support::MailSink* smtp_ = nullptr;
  testing_support::MailSink* pop_ = nullptr;
};

}  // namespace notices_harness
