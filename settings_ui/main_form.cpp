#include "settings_ui/main_form.h"

#include <cstring>

#include "core/host_entry.h"
#include "core/settings_table.h"
#include "notify/text_util.h"
#include "notify/webhook_body.h"
#include "resources/resource.h"

namespace kestrelon {

namespace {

constexpr size_t kFieldTextMax = kTextCap - 1;

bool InRange(const char* key, uint32_t value) {
  return value >= SettingMin(key) && value <= SettingMax(key);
}

bool IsHostSeparator(char c) { return c == ',' || c == ';' || c == ' '; }

// The checks that both builds make in the same way, from the interval to
// the retry count.
int ValidateProbeValues(const MainForm& form, MonitorSettings& work, FieldError& error) {
  work.CheckCount = form.CheckCount;
  if (!InRange("CheckCount", work.CheckCount)) {
    error = {"チェック間隔の値が不正です", IDC_MAIN_INTERVAL};
    return 0;
  }
  work.TimeOut = form.TimeOut;
  if (!InRange("TimeOut", work.TimeOut)) {
    error = {"タイムアウトの値が不正です", IDC_MAIN_TIMEOUT};
    return 0;
  }
  work.Retry = form.Retry;
  if (!InRange("Retry", work.Retry)) {
    error = {"リトライの回数が不正です", IDC_MAIN_RETRY};
    return 0;
  }
  return 1;
}

int ValidateLogFileName(const MainForm& form, MonitorSettings& work, FieldError& error) {
  CopyText(work.LogFileName, sizeof work.LogFileName, form.LogFileName.c_str());
  if (work.Log && work.LogFileName[0] == '\0') {
    error = {"ログファイル名を指定してください", IDC_MAIN_LOG_FILE};
    return 0;
  }
  return 1;
}

// PopPort is written by every save of the mail dialog, so its absence
// means the mail settings were never made.
int CheckMailSaved(uint32_t storedPopPort, FieldError& error) {
  if (storedPopPort == kUnsetPopPort) {
    error = {"メールの設定を行ってください", IDC_MAIN_MAIL_SETUP};
    return 0;
  }
  return 1;
}

// The notice and log switches, as 0 or 1; both builds have these six.
void TakeNoticeSwitches(const MainForm& form, MonitorSettings& work) {
  work.SendMail = form.SendMail ? 1 : 0;
  work.MsgBox = form.MsgBox ? 1 : 0;
  work.MsgSrv = form.MsgSrv ? 1 : 0;
  work.Log = form.Log ? 1 : 0;
  work.ErrMsg = form.ErrMsg ? 1 : 0;
  work.ErrLog = form.ErrLog ? 1 : 0;
}

void TakeTimeWindow(const MainForm& form, MonitorSettings& work) {
  if (form.TimeMode >= 0 && form.TimeMode <= 2) work.SetTime = static_cast<uint32_t>(form.TimeMode);
  work.TimeH1 = form.TimeH1;
  work.TimeH2 = form.TimeH2;
  work.TimeM1 = form.TimeM1;
  work.TimeM2 = form.TimeM2;
}

}  // namespace

std::vector<std::string> SplitHostNames(const char* field) {
  // The separators are below 0x40 and so never the second byte of a
  // double-byte character: a byte scan is safe in code page 932.
  std::vector<std::string> names;
  const char* p = field;
  while (*p) {
    while (*p && IsHostSeparator(*p)) ++p;
    const char* start = p;
    while (*p && !IsHostSeparator(*p)) ++p;
    if (p > start) names.emplace_back(start, p);
  }
  return names;
}

namespace {

// The first entry of the host field that does not parse, named with its
// reason in the box. True when every entry parses.
bool CheckHostEntries(const std::string& field, FieldError& error) {
  std::string bad;
  EntryFault fault = FirstBadEntry(field, &bad);
  if (fault == EntryFault::None) return true;
  error = {"ホストの指定が正しくありません\n" + DescribeEntryFault(bad, fault), IDC_MAIN_HOSTS};
  return false;
}

// The webhook's switch and URL. With the switch on, a URL must be given
// and usable; one that is stored but cannot be unsealed stays when the
// field is left empty. With it off, what is typed is kept unchecked.
int ValidateWebhook(const MainForm& form, MonitorSettings& work, FieldError& error) {
  work.Webhook = form.Webhook ? 1 : 0;
  if (form.Webhook && !(form.WebhookUrl.empty() && form.StoredUrlUnreadable) &&
      !CheckWebhookUrl(form.WebhookUrl, error))
    return 0;
  CopyText(work.WebhookUrl, sizeof work.WebhookUrl, form.WebhookUrl.c_str());
  return 1;
}

}  // namespace

bool CheckWebhookUrl(const std::string& url, FieldError& error) {
  if (url.empty()) {
    error = {"Webhook の URL を入力してください", IDC_MAIN_WEBHOOK_URL};
    return false;
  }
  WebhookUrl parsed;
  std::string reason;
  if (!ParseWebhookUrl(url, parsed, reason)) {
    error = {reason, IDC_MAIN_WEBHOOK_URL};
    return false;
  }
  return true;
}

int ValidateServiceMainForm(const MainForm& form, uint32_t storedPopPort, MonitorSettings& work,
                            char* hostName, FieldError& error) {
  char field[kTextCap];
  CopyText(field, sizeof field, form.Hosts.c_str());
  std::vector<std::string> names = SplitHostNames(field);
  // A field of separators only names no host; saving it would leave a
  // monitor that silently checks nothing, so it counts as empty.
  if (names.empty()) {
    error = {"サーバ名が未指定です", IDC_MAIN_HOSTS};
    return 0;
  }
  if (names.size() > kMaxHostNames) {
    error = {"ホストの指定件数が多すぎます", IDC_MAIN_HOSTS};
    return 0;
  }
  if (!CheckHostEntries(field, error)) return 0;
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ' ';
    joined += name;
  }
  CopyText(hostName, kTextCap, joined.c_str());

  if (!ValidateProbeValues(form, work, error)) return 0;

  TakeNoticeSwitches(form, work);
  work.Exec = form.Exec ? 1 : 0;

  CopyText(work.ExecFile, sizeof work.ExecFile, form.ExecFile.c_str());
  if (work.Exec && work.ExecFile[0] == '\0') {
    error = {"実行ファイル名を指定してください", IDC_MAIN_EXEC_FILE};
    return 0;
  }
  if (!ValidateLogFileName(form, work, error)) return 0;

  if (work.SendMail) {
    if (!CheckMailSaved(storedPopPort, error)) return 0;
  } else {
    work.SysErrMail = 0;
  }
  if (!ValidateWebhook(form, work, error)) return 0;

  TakeTimeWindow(form, work);
  if (work.SetTime != 0) {
    bool inDay = InRange("Time-H1", work.TimeH1) && InRange("Time-H2", work.TimeH2) &&
                 InRange("Time-M1", work.TimeM1) && InRange("Time-M2", work.TimeM2);
    bool ordered = work.TimeH1 < work.TimeH2 || (work.TimeH1 == work.TimeH2 && work.TimeM1 < work.TimeM2);
    if (!inDay || !ordered) {
      error = {"時間指定が不正です", IDC_MAIN_SLIDER};
      return 0;
    }
  }
  return 1;
}

int ValidateTrayMainForm(const MainForm& form, uint32_t storedPopPort, MonitorSettings& work,
                         char* hostName, FieldError& error) {
  // One host, taken as typed.
  CopyText(hostName, kTextCap, form.Hosts.c_str());
  if (hostName[0] == '\0') {
    error = {"サーバ名が未指定です", IDC_MAIN_HOSTS};
    return 0;
  }
  if (!CheckHostEntries(hostName, error)) return 0;
  if (!ValidateProbeValues(form, work, error)) return 0;

  TakeNoticeSwitches(form, work);

  if (!ValidateLogFileName(form, work, error)) return 0;
  if (work.SendMail && !CheckMailSaved(storedPopPort, error)) return 0;
  if (!ValidateWebhook(form, work, error)) return 0;

  // The times come from the slider only; a window across midnight is
  // fine, an empty one is not.
  TakeTimeWindow(form, work);
  if (work.SetTime != 0 && work.TimeH1 == work.TimeH2 && work.TimeM1 == work.TimeM2) {
    error = {"時間指定を行ってください", IDC_MAIN_SLIDER};
    return 0;
  }
  return 1;
}

bool CompleteLogFileName(std::string& name) {
  bool changed = false;
  if (name.size() > kFieldTextMax) name.resize(Cp932Prefix(name.data(), name.size(), kFieldTextMax));
  if (name.empty()) {
    name = "Kestrelon.Log";
    changed = true;
  }
  // "." is below 0x40, never the second byte of a double-byte character.
  if (name.find('.') == std::string::npos) {
    std::string completed = name + ".Log";
    completed.resize(Cp932Prefix(completed.data(), completed.size(), kFieldTextMax));
    name = completed;
    changed = true;
  }
  return changed;
}

std::string LogFileInFolder(const char* folder) {
  // A drive root is the one folder whose path ends in a backslash; the
  // last byte alone cannot tell, because 0x5C is also the second byte of
  // double-byte characters such as "表".
  size_t length = std::strlen(folder);
  bool endsInBackslash = false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(folder[i]);
    if (IsCp932Lead(c) && i + 1 < length) {
      ++i;
      endsInBackslash = false;
    } else {
      endsInBackslash = c == '\\';
    }
  }
  return std::string(folder) + (endsInBackslash ? "Kestrelon.log" : "\\Kestrelon.log");
}

}  // namespace kestrelon
