#include "notify/messenger.h"

#include <cstring>
#include <string>

namespace kestrelon {

MessengerByNameFn MessengerHostByName = gethostbyname;
MessengerByAddrFn MessengerHostByAddr = gethostbyaddr;
OpenMailslotFn OpenMailslot = CreateFileA;

namespace {

// The sender field, sent with its NUL: 10 bytes.
constexpr char kSender[] = "Kestrelin";
constexpr char kNoConnection[] = "メッセージ送信ができません\n接続に失敗しました";
constexpr char kTooLarge[] = "メッセージ送信に失敗しました\nデータサイズが大きすぎます";
constexpr size_t kNameCap = 1024;

MessengerOutcome Failed(std::string logText, const char* step, const char* boxText) {
  MessengerOutcome outcome;
  outcome.LogText = logText + step;
  outcome.BoxText = boxText;
  return outcome;
}

// Copies at most cap - 1 bytes and always ends with a NUL.
void CopyName(char* out, size_t cap, const char* name) {
  size_t length = std::strlen(name);
  if (length >= cap) length = cap - 1;
  std::memcpy(out, name, length);
  out[length] = '\0';
}

}  // namespace

MessengerOutcome SendMessengerMessage(const char* machine, const char* text, bool shortName) {
  std::string logText = "メッセージ送信 ";
  logText += machine;

  hostent* target;
  const char* lookup;
  unsigned long address = inet_addr(machine);
  if (address != INADDR_NONE) {
    target = MessengerHostByAddr(reinterpret_cast<const char*>(&address), 4, AF_INET);
    lookup = "(gethostbyaddr)";
  } else {
    target = MessengerHostByName(machine);
    lookup = "(gethostbyname)";
  }
  if (target == nullptr) return Failed(logText, lookup, kNoConnection);
  // Copied out at once: the resolver's entry is overwritten by the next
  // lookup anywhere in the process.
  char official[kNameCap];
  CopyName(official, sizeof official, target->h_name != nullptr ? target->h_name : "");

  char slotName[kNameCap];
  CopyName(slotName, sizeof slotName, official);
  if (shortName) slotName[std::strcspn(slotName, ".")] = '\0';
  // The name comes from the name service; a separator in it would make
  // the path name another place than this machine's messenger mailslot.
  HANDLE slot = INVALID_HANDLE_VALUE;
  if (std::strpbrk(slotName, "\\/") == nullptr) {
    std::string path = std::string("\\\\") + slotName + "\\mailslot\\messngr";
    slot = OpenMailslot(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (slot == INVALID_HANDLE_VALUE) return Failed(logText, "(Mailslot Open)", kNoConnection);

  size_t nameLength = std::strlen(official);
  size_t textLength = std::strlen(text);
  size_t total = sizeof kSender + nameLength + 1 + textLength + 2;
  if (total > kMessengerLimit) {
    CloseHandle(slot);
    return Failed(logText, "(MMsg Size)", kTooLarge);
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

  // Whether the target shows the text cannot be observed from here.
  DWORD written = 0;
  WriteFile(slot, block, static_cast<DWORD>(total), &written, nullptr);
  CloseHandle(slot);
  MessengerOutcome outcome;
  outcome.Sent = 1;
  outcome.LogText = logText + "(" + official + ")";
  return outcome;
}

}  // namespace kestrelon
