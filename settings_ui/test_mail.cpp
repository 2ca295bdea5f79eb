#include "settings_ui/test_mail.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/notice_mail.h"
#include "core/seams.h"
#include "core/settings_table.h"
#include "core/templates.h"
#include "notify/event_log.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "notify/mail_client.h"

namespace kestrelon {

namespace {

constexpr char kBoxCaption[] = "メールの送信";
constexpr char kTestMark[] = "【テスト】";
constexpr char kTestLine[] =
    "【テスト】このメールはメール設定の「テスト送信」から送られました。"
    "監視の通知ではありません。\r\n\r\n";

void Tell(HWND owner, const std::string& text, bool failed) {
  ShowBox(owner, text.c_str(), kBoxCaption, MB_OK | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

// "server:port" as the client reached it (0: the standard port).
std::string ServerAt(const char* server, uint32_t port, uint32_t standard) {
  return std::string(server) + ":" + std::to_string(port != 0 ? port : standard);
}

// A step of the dialogue in words an administrator setting up mail reads.
std::string PlainStep(const std::string& step) {
  static const struct {
    const char* step;
    const char* words;
  } kSteps[] = {
      {"EHLO", "サーバへのあいさつ (EHLO)"},
      {"HELO", "サーバへのあいさつ (HELO)"},
      {"STARTTLS", "暗号化の開始 (STARTTLS)"},
      {"MAIL FROM", "送信者の指定 (MAIL FROM)"},
      {"RCPT TO", "宛先の指定 (RCPT TO)"},
      {"DATA", "本文の送信開始 (DATA)"},
      {"本文", "本文の送信"},
      {"QUIT", "終了 (QUIT)"},
  };
  for (const auto& s : kSteps)
    if (step == s.step) return s.words;
  if (step.compare(0, 4, "AUTH") == 0) return "SMTP 認証 (" + step + ")";
  return step;
}

// What the server said at the failed step: the box text after its first
// line (the command), without the line end.
std::string ServerReply(const MailOutcome& outcome) {
  size_t at = outcome.BoxText.find('\n');
  std::string reply = at == std::string::npos ? std::string() : outcome.BoxText.substr(at + 1);
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
  return reply;
}

// The record of the test mail names it as the test it is: same column
// width as the notice mail's label, so the log keeps its layout.
std::string TestRecord(std::string record) {
  const std::string label = "通知メールの送信  ";  // 18 bytes of the 50-byte column
  const std::string test = "テストメールの送信";   // 18 bytes
  size_t at = record.find(label);
  if (at != std::string::npos && label.size() == test.size()) record.replace(at, label.size(), test);
  return record;
}

}  // namespace

int SendTestMail(const MonitorSettings& settings, HWND owner) {
  const std::string smtpAt = ServerAt(settings.SmtpSrv, settings.SmtpPort, 25);
  SettingFault fault;
  if (FindMailSettingFault(settings, settings.MailType != 0, fault)) {
    Tell(owner, "テストメールを送れませんでした\n" + DescribeSettingFault(fault, "?"), true);
    return 0;
  }
  // The user waits for the test: its waits end by their time limits.
  MailClient client;
  int sent = 0;
  std::string failure;  // the box of a failure, built below
  if (settings.MailType != 0 &&
      !client.PopAuthenticate(settings.PopSrv, static_cast<uint16_t>(settings.PopPort),
                              settings.MailUser, settings.MailPass,
                              static_cast<int>(settings.PopSecurity))) {
    failure = "テストメールを送れませんでした\n失敗した手順: POP サーバへのログイン (POP before SMTP)\n"
              "サーバ: " + ServerAt(settings.PopSrv, settings.PopPort, 110);
    if (!client.LastReason().empty()) failure += "\n理由: " + client.LastReason();
  } else if (!client.Connect(settings.SmtpSrv, static_cast<uint16_t>(settings.SmtpPort),
                             static_cast<int>(settings.SmtpSecurity))) {
    failure = "テストメールを送れませんでした\n失敗した手順: SMTP サーバへの接続\nサーバ: " + smtpAt;
    if (!client.LastReason().empty()) failure += "\n理由: " + client.LastReason();
  } else {
    // The service's dialogs run without a monitor, so no host is named;
    // the tray edition names the one host it is set up for.
    char host[kTextCap] = "";
    if (kTrayBuild) {
      char list[kTextCap];
      ReadIniText("HostName", "", list, sizeof list);
      FirstHostOf(list, host, sizeof host);
    }
    // The templates are expanded as the real mail's are; subject and body
    // say that this is a test, so that nobody takes it for an outage.
    const TemplateTime when = LocalTemplateTime();
    char subject[kTextCap];
    std::string marked = std::string(kTestMark) + settings.MailTitle;
    CopyText(subject, sizeof subject, marked.c_str());
    ExpandTemplatesWith(subject, sizeof subject, host, when);
    std::unique_ptr<char[]> body(new char[kMailBodyCap]);
    std::string text = std::string(kTestLine) + settings.MailBody;
    CopyText(body.get(), kMailBodyCap, text.c_str());
    ExpandTemplatesWith(body.get(), kMailBodyCap, host, when);

    SYSTEMTIME now;
    ReadLocalTime(&now);
    client.StampRecord(now);
    bool auth = settings.SmtpAuth != 0;
    sent = client.SendMail(settings.MailFrom, settings.MailSend, subject, body.get(),
                           auth ? settings.SmtpUser : nullptr, auth ? settings.SmtpPass : nullptr);
    // The record (with ErrLog), marked as the test's; the box is this
    // function's own, whatever the notice switches say.
    MailOutcome outcome = client.LastOutcome();
    outcome.Record = TestRecord(outcome.Record);
    // On the heap: the record holds three body texts of 256 KiB each.
    std::unique_ptr<MonitorSettings> quiet(new MonitorSettings(settings));
    quiet->ErrMsg = 0;
    ReportMailOutcome(outcome, *quiet, owner);
    SecureZeroMemory(quiet->MailPass, sizeof quiet->MailPass);
    SecureZeroMemory(quiet->SmtpPass, sizeof quiet->SmtpPass);
    SecureZeroMemory(quiet->WebhookUrl, sizeof quiet->WebhookUrl);
    if (!sent) {
      failure = "テストメールを送れませんでした\n失敗した手順: " + PlainStep(outcome.FailedStep) +
                "\nサーバ: " + smtpAt;
      std::string reply = ServerReply(outcome);
      if (!reply.empty())
        failure += "\nサーバの応答: " + reply;
      else if (!outcome.FailedWhy.empty())
        failure += "\n理由: " + outcome.FailedWhy;
      else
        failure += client.TimedOut() ? "\n理由: 応答なし (時間切れ)" : "\n理由: 応答なし (切断)";
    }
  }
  client.Close();
  if (sent) {
    std::string text = "テストメールを送信しました\nサーバ: " + smtpAt;
    if (!client.LastOutcome().AfterNote.empty()) text += "\n(" + client.LastOutcome().AfterNote + ")";
    Tell(owner, text, false);
  } else {
    Tell(owner, failure, true);
  }
  return sent;
}

}  // namespace kestrelon
