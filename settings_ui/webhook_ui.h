// The webhook group of the main settings dialog: the editor of the body
// file (OxbellHook.json) and "テスト送信".
#pragma once

#include <windows.h>

#include <string>

namespace kestrelon {

// The body's editor, a modal dialog owned by owner. It shows the file (as
// LoadWebhookTemplate reads it) or, when there is none, a starting
// template; "保存" writes the text as UTF-8 without a byte-order mark
// through one SettingsSave. The starting template left as it is writes
// nothing, so the built-in bodies stay in use. A refused save is shown
// and the editor stays open. Returns 1 after "保存", 2 after a cancel.
int ShowWebhookBodyDialog(HWND owner);

// What "テスト送信" posts with: the URL (checked already), the host text
// (code page 932) the body names, and where the record goes.
struct WebhookTest {
  std::string Url;
  std::string Host;
  bool ErrLog = false;   // write the record into LogFile
  std::string LogFile;
};

// Posts the body the monitor would send for a failure (the template, or
// the built-in body) to test.Url, bounded in time, while owner stays
// painted but takes no input; then tells the user what came back in a box
// (the status, or the failing step and reason with the first bytes of the
// reply), never the URL's path or query. Returns 1 when the server took it.
int SendTestWebhook(const WebhookTest& test, HWND owner);

// Each step of the test's post is bounded by this (milliseconds); tests
// make it short.
extern unsigned long TestWebhookLimitMs;

}  // namespace kestrelon
