#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "notify/name_lookup.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "notify/seams.h"
#include "notify/text_util.h"

namespace kestrelon {

NameLookupFn ResolveName = GetAddrInfoW;
FreeLookupFn FreeResolved = FreeAddrInfoW;

namespace {

// One lookup, shared by the caller and the lookup thread; whichever lets
// go last frees it, so a caller that gave up never waits for the resolver.
struct Lookup {
  std::wstring Name;
  int Family = AF_UNSPEC;
  HANDLE Done = nullptr;
  DWORD Error = 0;
  std::vector<LookupAddress> Found;
  std::atomic<int> Holders{2};

  ~Lookup() {
    if (Done != nullptr) CloseHandle(Done);
  }
  void Release() {
    if (--Holders == 0) delete this;
  }
};

DWORD WINAPI LookupThread(LPVOID parameter) {
  auto* lookup = static_cast<Lookup*>(parameter);
  ADDRINFOW hints{};
  hints.ai_family = lookup->Family;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* result = nullptr;
  int error = ResolveName(lookup->Name.c_str(), nullptr, &hints, &result);
  if (error == 0) {
    for (const ADDRINFOW* at = result; at != nullptr; at = at->ai_next) {
      LookupAddress address;
      if (at->ai_family == AF_INET && at->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
        address.Family = 4;
        std::memcpy(address.Bytes, &v4->sin_addr, 4);
      } else if (at->ai_family == AF_INET6 && at->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
        address.Family = 6;
        std::memcpy(address.Bytes, &v6->sin6_addr, 16);
        address.Scope = v6->sin6_scope_id;
      } else {
        continue;
      }
      // The same address comes once for every socket type the resolver
      // thought of.
      bool seen = false;
      for (const LookupAddress& had : lookup->Found)
        seen = seen || (had.Family == address.Family &&
                        std::memcmp(had.Bytes, address.Bytes, 16) == 0);
      if (!seen) lookup->Found.push_back(address);
    }
    FreeResolved(result);
    if (lookup->Found.empty()) error = WSANO_DATA;
  }
  lookup->Error = static_cast<DWORD>(error);
  SetEvent(lookup->Done);
  lookup->Release();
  return 0;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

DWORD Fail(DWORD code, const char* words, std::string* error) {
  if (error != nullptr) {
    char text[160];
    if (words != nullptr)
      CopyText(text, sizeof text, words);
    else
      std::snprintf(text, sizeof text, "名前を解決できません (エラー %lu)", static_cast<unsigned long>(code));
    *error = text;
  }
  return code;
}

}  // namespace

DWORD LookupName(const std::string& name, LookupFamily family, DWORD timeOut, HANDLE stop,
                 std::vector<LookupAddress>* addresses, std::string* error) {
  addresses->clear();
  if (stop != nullptr && WaitForSingleObject(stop, 0) != WAIT_TIMEOUT)
    return Fail(kLookupStopped, "名前解決は停止により中断しました", error);
  if (name.empty()) return Fail(WSAHOST_NOT_FOUND, "名前がありません", error);
  auto* lookup = new (std::nothrow) Lookup;
  if (lookup == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr, error);
  lookup->Name = Widen(name);
  lookup->Family = family == LookupFamily::Ipv4 ? AF_INET
                   : family == LookupFamily::Ipv6 ? AF_INET6 : AF_UNSPEC;
  lookup->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = lookup->Done != nullptr
                      ? CreateThread(nullptr, 0, LookupThread, lookup, 0, nullptr)
                      : nullptr;
  if (thread == nullptr) {
    DWORD code = GetLastError();
    delete lookup;
    return Fail(code != 0 ? code : ERROR_NOT_ENOUGH_MEMORY, nullptr, error);
  }
  CloseHandle(thread);
  HANDLE waits[2] = {lookup->Done, stop};
  DWORD got = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeOut);
  if (got != WAIT_OBJECT_0) {
    lookup->Release();
    if (got == WAIT_OBJECT_0 + 1) return Fail(kLookupStopped, "名前解決は停止により中断しました", error);
    return Fail(kLookupTimedOut, "名前解決が時間内に終わりません", error);
  }
  DWORD code = lookup->Error;
  if (code == 0) {
    // IPv4 first, each family in the resolver's order.
    for (int want : {4, 6})
      for (const LookupAddress& address : lookup->Found)
        if (address.Family == want) addresses->push_back(address);
  }
  lookup->Release();
  if (code != 0) return Fail(code, nullptr, error);
  if (error != nullptr) error->clear();
  return 0;
}

}  // namespace kestrelon
