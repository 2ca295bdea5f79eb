// The webhook post of the monitor answered by the test: every post is
// recorded (URL and body), and each gets the next scripted HTTP status
// (200 once the script is empty; 0: no reply, the connection refused).
// The result is shaped as the real client shapes it, so the monitor's
// record and box texts are the ones users see.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "notify/webhook_body.h"
#include "notify/webhook_client.h"

namespace webhook_fake {

struct Post {
  std::string url, body;
};

struct Script {
  std::deque<int> statuses;
  std::vector<Post> posts;
  // A post that waits for the stop instead of answering.
  bool hang = false;
  HANDLE started = nullptr;  // set when a hanging post has begun
};

inline Script& TheScript() {
  static Script script;
  return script;
}

inline void Reset() {
  Script& s = TheScript();
  HANDLE started = s.started != nullptr ? s.started : CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s = Script{};
  s.started = started;
  ResetEvent(started);
}

inline kestrelon::WebhookResult FakePost(HANDLE stop, const std::string& url, const std::string& body) {
  Script& s = TheScript();
  kestrelon::WebhookResult result;
  kestrelon::WebhookUrl parsed;
  if (!kestrelon::ParseWebhookUrl(url, parsed, result.reason)) return result;
  result.host = parsed.Shown().substr(parsed.secure ? 8 : 7);
  if (s.hang) {
    SetEvent(s.started);
    WaitForSingleObject(stop, 20000);
    result.reason = "停止の指示で送信を中止しました";
    return result;
  }
  s.posts.push_back({url, body});
  result.status = 200;
  if (!s.statuses.empty()) {
    result.status = s.statuses.front();
    s.statuses.pop_front();
  }
  result.posted = result.status >= 200 && result.status < 300;
  if (result.status == 0) {
    s.posts.pop_back();
    result.reason = "接続に失敗しました : 接続を拒否されました";
  } else if (!result.posted) {
    result.reason = "サーバがエラーを返しました : busy";
  }
  return result;
}

}  // namespace webhook_fake
