/*
 * Points the monitor's replaceable calls at their real targets, through wrappers where the types
 * differ.
 */
#include "core/seams.h"

#include "core/probe.h"

namespace kestrelon {

namespace {
int RealShowBox(HWND owner, const char* text, const char* caption, UINT flags) {
  return MessageBoxA(owner, text, caption, flags);
}
void RealLocalTime(SYSTEMTIME* now) { GetLocalTime(now); }
uint64_t RealMonotonicMs() { return GetTickCount64(); }
WebhookResult RealPostWebhook(HANDLE stop, const std::string& url, const std::string& body) {
  // The client is a temporary, destroyed once this one post returns.
  return WebhookClient(stop).Post(url, body);
}
}  // namespace

ShowBoxFn ShowBox = RealShowBox;
LocalTimeFn ReadLocalTime = RealLocalTime;
ProbeFn ProbeHost = PingHost;
ServiceMailFn ServiceMail = SendServiceMail;
// CreateThreadFn is declared WINAPI, so CreateThread fits without a wrapper.
CreateThreadFn StartThread = CreateThread;
MonotonicClockFn ReadMonotonicMs = RealMonotonicMs;
PostWebhookFn PostWebhook = RealPostWebhook;

}  // namespace kestrelon
