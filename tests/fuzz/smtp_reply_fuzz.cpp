// The SMTP dialogue and the POP login against a server whose every reply
// comes from the fuzzer: packets of any size and content, NUL bytes, no
// line ends, a close or a failed receive at any step, sends that fail. The
// dialogue must end, report success only after a full dialogue, and leave a
// record the event log can hold: at most 1023 bytes, only CR LF line
// breaks, no NUL, ending in CR LF.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "notify/mail_dialogue.h"

using namespace kestrelon;

namespace {

// Replies as a stream of packets: a packet is what one receive can get
// (a receive smaller than the packet leaves the rest for the next one).
// Header byte 0 closes the connection, 1 is a receive that fails or times
// out, 2 makes every later send fail, 3 makes the next TLS start fail,
// 255 announces a 16-bit length, anything else is the packet's length.
class FuzzConnection : public MailConnection {
 public:
  explicit FuzzConnection(FuzzInput& input) : input_(input) {}

  int Send(const char* data, size_t size) override {
    if (sendsFail_) return -1;
    sent.append(data, size);
    return static_cast<int>(size);
  }

  int Receive(char* buffer, size_t size) override {
    if (size == 0) return 0;  // as recv answers a zero-length read
    ++receives;
    while (pending_.empty()) {
      if (input_.Empty()) return 0;
      uint8_t head = input_.Byte();
      if (head == 0) return 0;
      if (head == 1) return -1;
      if (head == 2) {
        sendsFail_ = true;
        continue;
      }
      if (head == 3) {
        tlsFails_ = true;
        continue;
      }
      pending_ = input_.Take(head == 255 ? input_.Word() : head);
    }
    size_t count = pending_.size() < size ? pending_.size() : size;
    std::memcpy(buffer, pending_.data(), count);
    said.append(pending_, 0, count);
    pending_.erase(0, count);
    consumed += count;
    return static_cast<int>(count);
  }

  bool StartTls(const char*, std::string& reason) override {
    ++tlsStarts;
    sentBeforeTls = sent.size();
    if (tlsFails_) {
      reason = "handshake failed";
      return false;
    }
    return true;
  }

  std::string sent;
  std::string said;  // every reply byte handed out, as the client saw the stream
  int receives = 0;
  size_t consumed = 0;  // reply bytes the dialogue took
  int tlsStarts = 0;
  size_t sentBeforeTls = std::string::npos;

 private:
  FuzzInput& input_;
  std::string pending_;
  bool sendsFail_ = false;
  bool tlsFails_ = false;
};

MailClock Clock() { return {{2026, 12, 16, 17, 3, 9}, {2026, 12, 16, 8, 3, 9}}; }

// Bytes one reply may take: up to the reply limit and one receive more.
constexpr size_t kBytesPerReply = kReplyMax + 1023;

void CheckRecordText(const std::string& text, size_t max) {
  FUZZ_CHECK(text.size() <= max);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
}

void CheckRecord(const std::string& record) {
  CheckRecordText(record, kMailRecordMax);
  FUZZ_CHECK(record.size() >= 2 && record.compare(record.size() - 2, 2, "\r\n") == 0);
  for (size_t i = 0; i < record.size(); ++i) {
    if (record[i] == '\r') FUZZ_CHECK(i + 1 < record.size() && record[i + 1] == '\n');
    if (record[i] == '\n') FUZZ_CHECK(i > 0 && record[i - 1] == '\r');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  FuzzConnection connection(input);

  if ((mode & 3) == 0) {
    PopLogin login;
    login.User = "kestrel";
    login.Password = "secret";
    login.Security = (mode >> 2) % 3;
    std::string reason;
    int sent = RunPopLogin(connection, login, reason);
    FUZZ_CHECK(sent == 0 || sent == 1);
    FUZZ_CHECK(connection.consumed <= 4 * kBytesPerReply);
    // The password goes only after TLS when STLS was asked for.
    if (login.Security == kSecurityStartTls) {
      FUZZ_CHECK(connection.sent.substr(0, connection.sentBeforeTls).find("PASS") ==
                 std::string::npos);
    }
    if (sent == 1) {
      std::string after = connection.sent.substr(
          connection.sentBeforeTls == std::string::npos ? 0 : connection.sentBeforeTls);
      FUZZ_CHECK(after == "USER kestrel\r\nPASS secret\r\n");
    } else if (login.Security != kSecurityNone) {
      FUZZ_CHECK(!reason.empty());
    }
    return 0;
  }
  if ((mode & 3) == 1) {
    // One reply read into a buffer of any size.
    size_t bufferSize = 1 + input.Word() % 2048;
    std::string buffer(bufferSize, 'x');
    size_t length = ReceiveReply(connection, &buffer[0], bufferSize);
    FUZZ_CHECK(length < bufferSize);
    FUZZ_CHECK(buffer[length] == '\0');
    FUZZ_CHECK(std::strlen(buffer.c_str()) == length);
    return 0;
  }

  MailMessage message{};
  message.ServerName = "mail.kestrelon.test";
  message.LocalName = "client.kestrelon.test";
  message.Security = (mode >> 5) % 3;
  message.Auth = (mode & 4) != 0;
  message.User = "kestrel";
  message.Password = "secret-password";
  message.Sender = "kestrelon@kestrelon.test";
  message.Recipients[0] = "admin@kestrelon.test";
  message.Recipients[1] = (mode & 8) ? "" : "ops@kestrelon.test";
  message.Recipients[2] = (mode & 16) ? "" : "night@kestrelon.test";
  // "【障害】監視ホスト" and "サーバ" in code page 932.
  message.Subject = "\x81\x79\x8f\xe1\x8a\x51\x81\x7a\x8a\xc4\x8e\x8b\x83\x7a\x83\x58\x83\x67";
  message.Body = "%host% \x83\x54\x81\x5b\x83\x6f\r\n.\r\n..\r\nend";
  message.Local = {2026, 12, 16, 17, 3, 8};
  message.ReadClock = Clock;

  MailOutcome outcome;
  int sent = RunSmtpDialogue(connection, message, outcome);
  FUZZ_CHECK(sent == outcome.Sent);
  CheckRecord(outcome.Record);
  CheckRecordText(outcome.BoxText, 1023);
  // A bounded number of replies: EHLO, HELO, STARTTLS, EHLO again, three
  // for AUTH, MAIL, three RCPT, DATA, text, QUIT.
  FUZZ_CHECK(connection.consumed <= 16 * kBytesPerReply);
  // No secret in the record or the box (unless a reply said it, maybe
  // across packets), none before TLS when it was asked.
  // (The record leaves NUL bytes out, so they are left out here too.)
  std::string said = connection.said;
  said.erase(std::remove(said.begin(), said.end(), '\0'), said.end());
  if (said.find("secret-password") == std::string::npos) {
    FUZZ_CHECK(outcome.Record.find("secret-password") == std::string::npos);
    FUZZ_CHECK(outcome.BoxText.find("secret-password") == std::string::npos);
  }
  if (message.Security == kSecurityStartTls) {
    std::string clear = connection.sent.substr(0, connection.sentBeforeTls);
    FUZZ_CHECK(clear.find("AUTH") == std::string::npos);
    FUZZ_CHECK(clear.find("MAIL") == std::string::npos);
  }
  if (sent == 1) {
    FUZZ_CHECK(outcome.BoxText.empty());
    // Sent means the server took the text: it ended once, where the client
    // ended it, and at most QUIT follows (the server may close first).
    const size_t dot = connection.sent.find("\r\n.\r\n");
    FUZZ_CHECK(dot != std::string::npos && dot == connection.sent.rfind("\r\n.\r\n"));
    const std::string after = connection.sent.substr(dot + 5);
    FUZZ_CHECK(after.empty() || after == "QUIT\r\n");
  } else {
    FUZZ_CHECK(!outcome.BoxText.empty());
  }
  return 0;
}
