/*
 * Makes the blocking resolver call on a thread that can be left behind, then turns its answer into
 * a plain address list or an error with its wording. LookupName widens the name, gives
 * RunAbandonable a closure over a shared Found, and reads that Found only when the run returned 0.
 * After a time-out or a stop the thread may still be writing there, so those paths return without
 * looking at it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "notify/name_lookup.h"

#include <atomic>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstring>
#include <new>

#include "notify/seams.h"
#include "notify/text_util.h"

namespace kestrelon {

NameLookupFn ResolveName = GetAddrInfoW;
FreeLookupFn FreeResolved = FreeAddrInfoW;

namespace {

// One call on a thread of its own, shared by the caller and that thread;
// whichever lets go last frees it, so a caller that gave up never waits.
struct AbandonableCall {
  std::function<void()> Work;
  HANDLE Done = nullptr;
  // One hold for the waiting caller and one for the thread. Atomic, because both may let go at the
  // same moment and exactly one of them must see 0.
  std::atomic<int> Holders{2};

  ~AbandonableCall() {
    if (Done != nullptr) CloseHandle(Done);
  }
  void Release() {
    if (--Holders == 0) delete this;
  }
};

DWORD WINAPI CallThread(LPVOID parameter) {
  auto* call = static_cast<AbandonableCall*>(parameter);
  call->Work();
  // Signalled before the hold is dropped: after Release the call and its event may already be
  // gone.
  SetEvent(call->Done);
  call->Release();
  return 0;
}

// What a lookup found, held by the lookup thread and the caller alike.
struct Found {
  DWORD Error = 0;
  std::vector<LookupAddress> Addresses;
};

void Resolve(const std::wstring& name, int family, Found& found) {
  ADDRINFOW hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* result = nullptr;
  int error = ResolveName(name.c_str(), nullptr, &hints, &result);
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
      // Comparing all 16 bytes works for IPv4 too, since Bytes starts zeroed and the 12 unused
      // ones are equal.
      for (const LookupAddress& had : found.Addresses)
        seen = seen || (had.Family == address.Family &&
                        std::memcmp(had.Bytes, address.Bytes, 16) == 0);
      if (!seen) found.Addresses.push_back(address);
    }
    FreeResolved(result);
    // A successful answer may hold nothing but skipped families; it becomes an error here, so
    // Error 0 means at least one address.
    if (found.Addresses.empty()) error = WSANO_DATA;
  }
  found.Error = static_cast<DWORD>(error);
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only counts the wide characters. The length is passed explicitly, so no
  // terminator is counted or written.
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

DWORD RunAbandonable(std::function<void()> work, DWORD timeOut, HANDLE stop) {
  // Only WAIT_TIMEOUT means "not signalled"; any other result, a failed wait included, counts as a
  // stop, and no thread is started.
  if (stop != nullptr && WaitForSingleObject(stop, 0) != WAIT_TIMEOUT) return kLookupStopped;
  auto* call = new (std::nothrow) AbandonableCall;
  if (call == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  call->Work = std::move(work);
  call->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = call->Done != nullptr ? CreateThread(nullptr, 0, CallThread, call, 0, nullptr)
                                        : nullptr;
  if (thread == nullptr) {
    // Read before the delete, whose CloseHandle could change the last error. Without a thread
    // there is no second holder, so Release would leave the count at 1 and free nothing.
    DWORD code = GetLastError();
    delete call;
    return code != 0 ? code : ERROR_NOT_ENOUGH_MEMORY;
  }
  // This gives up the handle, not the thread, which runs on; its end is learnt through Done.
  CloseHandle(thread);
  HANDLE waits[2] = {call->Done, stop};
  // With both signalled the lower index wins, so finished work is reported as done even when the
  // stop came too. A null stop is kept out by the count of 1.
  DWORD got = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeOut);
  call->Release();
  if (got == WAIT_OBJECT_0) return 0;
  return got == WAIT_OBJECT_0 + 1 ? kLookupStopped : kLookupTimedOut;
}

DWORD LookupName(const std::string& name, LookupFamily family, DWORD timeOut, HANDLE stop,
                 std::vector<LookupAddress>* addresses, std::string* error) {
  addresses->clear();
  if (stop != nullptr && WaitForSingleObject(stop, 0) != WAIT_TIMEOUT)
    return Fail(kLookupStopped, "名前解決は停止により中断しました", error);
  if (name.empty()) return Fail(WSAHOST_NOT_FOUND, "名前がありません", error);
  const int wanted = family == LookupFamily::Ipv4 ? AF_INET
                     : family == LookupFamily::Ipv6 ? AF_INET6 : AF_UNSPEC;
  auto found = std::make_shared<Found>();
  const std::wstring wide = Widen(name);
  // The closure holds copies of the pointer and the name, so both outlive this call if the thread
  // is abandoned.
  DWORD ran = RunAbandonable([found, wide, wanted] { Resolve(wide, wanted, *found); }, timeOut, stop);
  if (ran == kLookupStopped) return Fail(kLookupStopped, "名前解決は停止により中断しました", error);
  if (ran == kLookupTimedOut) return Fail(kLookupTimedOut, "名前解決が時間内に終わりません", error);
  if (ran != 0) return Fail(ran, nullptr, error);
  if (found->Error != 0) return Fail(found->Error, nullptr, error);
  // IPv4 first, each family in the resolver's order.
  for (int want : {4, 6})
    for (const LookupAddress& address : found->Addresses)
      if (address.Family == want) addresses->push_back(address);
  if (error != nullptr) error->clear();
  return 0;
}

}  // namespace kestrelon
