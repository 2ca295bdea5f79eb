#include "notify/messenger.h"

#include <cstring>
#include <string>

#include "core/monitor.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/templates.h"
#include "core/text_util.h"
#include "core/variant.h"
#include "notify/event_log.h"
#include "core/notice_mail.h"

namespace kestrelon {

MessengerByNameFn MessengerHostByName = gethostbyname;
MessengerByAddrFn MessengerHostByAddr = gethostbyaddr;
OpenMailslotFn OpenMailslot = CreateFileA;

namespace {

// The sender field, sent with its NUL: 10 bytes.
constexpr char kSender[] = "Kestrelin";
constexpr UINT kErrorBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr char kNoConnection[] = "メッセージ送信ができません\n接続に失敗しました";
constexpr char kTooLarge[] = "メッセージ送信に失敗しました\nデータサイズが大きすぎます";

// Reports a notice that could not go out. Returns 1 when monitoring goes
// on and 0 when it has been stopped.
int ReportFailure(const std::string& logText, const char* suffix, const char* boxText) {
  // The administrator hears of it by mail first, while monitoring still
  // runs; "%host%" there is the host that went down.
  if (!kTrayBuild && Settings.SendMail != 0 && ServiceMail(ServiceMailKind::SystemError) == 0)
    return 0;
  if (Settings.ErrLog != 0) EventLog::Write((logText + suffix).c_str(), "FAILED");
  if (Settings.ErrMsg != 0) {
    ShowBox(nullptr, boxText, kBoxCaption, kErrorBox);
    StopMonitor();
    return 0;
  }
  return 1;
}

}  // namespace

int SendMessengerNotice() {
  std::string logText = "メッセージ送信 ";
  logText += Settings.MsgHost;

  hostent* target;
  const char* lookup;
  unsigned long address = inet_addr(Settings.MsgHost);
  if (address != INADDR_NONE) {
    target = MessengerHostByAddr(reinterpret_cast<const char*>(&address), 4, AF_INET);
    lookup = "(gethostbyaddr)";
  } else {
    target = MessengerHostByName(Settings.MsgHost);
    lookup = "(gethostbyname)";
  }
  if (target == nullptr) return ReportFailure(logText, lookup, kNoConnection);
  // Copied out at once: the resolver's entry is overwritten by the next
  // lookup, and the system-error mail makes one.
  char official[kTextCap];
  CopyText(official, sizeof official, target->h_name != nullptr ? target->h_name : "");

  // The service addresses the machine by its short name, as the messenger
  // service of a Windows NT machine is known; Windows 9x takes the name
  // as the lookup gave it.
  char slotName[kTextCap];
  CopyText(slotName, sizeof slotName, official);
  if (!kTrayBuild) slotName[std::strcspn(slotName, ".")] = '\0';
  // The name comes from the name service; a separator in it would make
  // the path name another place than this machine's messenger mailslot.
  HANDLE slot = INVALID_HANDLE_VALUE;
  if (std::strpbrk(slotName, "\\/") == nullptr) {
    std::string path = std::string("\\\\") + slotName + "\\mailslot\\messngr";
    slot = OpenMailslot(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (slot == INVALID_HANDLE_VALUE) return ReportFailure(logText, "(Mailslot Open)", kNoConnection);

  char text[kTextCap];
  CopyText(text, sizeof text, Settings.MessageBody);
  ExpandTemplates(text, sizeof text);

  size_t nameLength = std::strlen(official);
  size_t textLength = std::strlen(text);
  size_t total = sizeof kSender + nameLength + 1 + textLength + 2;
  if (total > kMessengerLimit) {
    CloseHandle(slot);
    return ReportFailure(logText, "(MMsg Size)", kTooLarge);
  }

  char block[kMessengerLimit];
  char* at = block;
  std::memcpy(at, kSender, sizeof kSender);
  at += sizeof kSender;
  std::memcpy(at, official, nameLength + 1);
  at += nameLength + 1;
  std::memcpy(at, text, textLength);
  at += textLength;
  std::memcpy(at, "\r\n", 2);

  EventLog::Write((logText + "(" + official + ")").c_str(), "SUCCESS");
  // Whether the target shows the text cannot be observed from here.
  DWORD written = 0;
  WriteFile(slot, block, static_cast<DWORD>(total), &written, nullptr);
  CloseHandle(slot);
  return 1;
}

}  // namespace kestrelon
