// The LAN messenger notice: one text written as one message into the
// messenger mailslot of a machine, whose messenger service pops it up.
// A mechanism: it takes what it needs and reports what happened; what a
// failure means is the caller's affair.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "notify/seams.h"  // MessengerHostByName, MessengerHostByAddr, OpenMailslot

namespace kestrelon {

struct MessengerOutcome {
  int Sent = 0;  // 1 when the message was written into the mailslot
  // "メッセージ送信 MACHINE" and how it ended: "(official name)" when sent,
  // otherwise the step that failed ("(gethostbyname)", "(gethostbyaddr)",
  // "(Mailslot Open)", "(MMsg Size)").
  std::string LogText;
  const char* BoxText = nullptr;  // the box text for a failure
};

// Looks machine up (by address when it is a dotted address), opens the
// messenger mailslot of the name the lookup gave (its first label alone
// with shortName) and writes the text as one message. text is already
// expanded.
MessengerOutcome SendMessengerMessage(const char* machine, const char* text, bool shortName);

// The messenger message: sender "Kestrelin" and its NUL, the target's
// official name and its NUL, the text and CR LF. Never longer than this.
constexpr size_t kMessengerLimit = 380;

}  // namespace kestrelon
