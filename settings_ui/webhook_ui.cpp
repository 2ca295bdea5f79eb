#include "settings_ui/webhook_ui.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/seams.h"
#include "core/settings.h"
#include "core/templates.h"
#include "notify/event_log.h"
#include "notify/log_line.h"
#include "notify/webhook_body.h"
#include "notify/webhook_client.h"
#include "resources/resource.h"
#include "settings_ui/dialog_util.h"
#include "settings_ui/json_check.h"
#include "settings_ui/save_flow.h"

namespace kestrelon {

unsigned long TestWebhookLimitMs = 10000;

namespace {

constexpr char kEditorCaption[] = "Webhook の本文";
constexpr char kTestCaption[] = "Webhook のテスト送信";

// What the editor offers when there is no file: one text that reads right
// for a failure and a recovery alike, since the file serves both.
constexpr char kStartingTemplate[] =
    u8"{\r\n  \"text\": \"[Kestrelon] %host% %state% (%date% %time%)\"\r\n}\r\n";

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(count > 0 ? static_cast<size_t>(count) : 0, L'\0');
  if (count > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], count);
  return wide;
}

std::string ToCodePage(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return std::string();
  int count = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string text(count > 0 ? static_cast<size_t>(count) : 0, '\0');
  if (count > 0)
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], count,
                        nullptr, nullptr);
  return text;
}

// An edit control breaks lines at CR LF only; a file saved elsewhere may
// hold bare LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

struct EditorState {
  std::string Shown;  // the text the editor opened with, UTF-8
  bool FileExists = false;
};

bool SaveEditor(HWND dialog, EditorState& state) {
  HWND edit = GetDlgItem(dialog, IDC_HOOK_BODY);
  int length = GetWindowTextLengthW(edit);
  std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(edit, &wide[0], length + 1);
  wide.resize(wcslen(wide.c_str()));
  std::string text = ToCodePage(wide, CP_UTF8);
  if (text.size() >= kMailBodyCap) {
    ShowBox(dialog, "本文が長すぎます (UTF-8 で 262143 バイトまで)。短くしてから保存してください。",
            kEditorCaption, MB_OK | MB_ICONWARNING);
    return false;
  }
  // The starting template as offered adds no file: without one the
  // built-in bodies, which tell a failure from a recovery, stay in use.
  if (!state.FileExists && text == state.Shown) return true;
  // A body that is not one JSON object (a trailing comma, a line end in a
  // string) would be refused by the service at every outage: said now,
  // with the tokens filled as a post fills them.
  size_t line = 0;
  const WebhookValues sample{"host", "2026/12/16", "9:05:00", "12"};
  if (!text.empty() && !IsJsonObject(ExpandWebhookBody(text, sample), &line)) {
    std::string warning = "本文が JSON のオブジェクト ({ ... }) として正しくありません (" +
                          std::to_string(line) +
                          " 行目あたり)。\nこのままではチャットのサービスが受け付けないことが"
                          "あります。\n\nこのまま保存しますか？";
    if (ShowBox(dialog, warning.c_str(), kEditorCaption, MB_YESNO | MB_ICONWARNING) != IDYES)
      return false;
  }
  return SaveSettings(dialog, kEditorCaption, [&text](SettingsSave& save) {
    return save.Body(kWebhookBodyFile, text.c_str());
  });
}

INT_PTR CALLBACK WebhookBodyDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<EditorState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      state = reinterpret_cast<EditorState*>(lParam);
      HWND edit = GetDlgItem(dialog, IDC_HOOK_BODY);
      SendMessageW(edit, EM_SETLIMITTEXT, kMailBodyCap - 1, 0);
      SetWindowTextW(edit, FromUtf8(WithCrLf(state->Shown)).c_str());
      // The caret at the start, nothing selected: a key typed at once
      // must not replace the whole text.
      SetFocus(edit);
      SendMessageW(edit, EM_SETSEL, 0, 0);
      return FALSE;
    }
    case WM_COMMAND:
      if (state == nullptr) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        if (SaveEditor(dialog, *state)) EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 2);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// One post on a thread of its own, so that the dialog keeps painting.
struct PostJob {
  std::string Url, Body;
  HANDLE Stop = nullptr;
  DWORD Limit = 0;
  WebhookResult Result;
  ~PostJob() {
    if (!Url.empty()) SecureZeroMemory(&Url[0], Url.size());
    if (Stop != nullptr) CloseHandle(Stop);
  }
};

DWORD WINAPI PostThread(void* param) {
  auto* held = static_cast<std::shared_ptr<PostJob>*>(param);
  std::shared_ptr<PostJob> job = *held;
  delete held;
  WebhookClient client(job->Stop, job->Limit);
  job->Result = client.Post(job->Url, job->Body);
  return 0;
}

enum class PostRun { Ended, NotStarted, Abandoned };

// Runs the post while the thread's messages are handled (the dialog takes
// no input meanwhile). The client bounds the post; should it still run
// long after that, a stop ends it, and a thread that then will not end is
// left behind with the job it holds.
PostRun RunPost(const std::shared_ptr<PostJob>& job) {
  if (job->Stop == nullptr) return PostRun::NotStarted;
  auto* held = new std::shared_ptr<PostJob>(job);
  HANDLE thread = CreateThread(nullptr, 0, PostThread, held, 0, nullptr);
  if (thread == nullptr) {
    delete held;
    return PostRun::NotStarted;
  }
  const DWORD start = GetTickCount();
  const DWORD bound = 6 * job->Limit + 2000;
  bool stopped = false;
  bool quit = false;
  WPARAM quitCode = 0;
  bool ended = false;
  while (!ended) {
    DWORD waited = GetTickCount() - start;
    if (!stopped && waited >= bound) {
      SetEvent(job->Stop);
      stopped = true;
    }
    if (stopped && waited >= bound + 5000) break;
    DWORD left = (stopped ? bound + 5000 : bound) - waited;
    DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      ended = true;
      break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  CloseHandle(thread);
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return ended ? PostRun::Ended : PostRun::Abandoned;
}

}  // namespace

int ShowWebhookBodyDialog(HWND owner) {
  InitDialogControls();
  EditorState state;
  std::unique_ptr<char[]> text(new char[kMailBodyCap]);
  state.FileExists = LoadWebhookTemplate(text.get(), kMailBodyCap) != 0;
  state.Shown = state.FileExists ? std::string(text.get()) : std::string(kStartingTemplate);
  INT_PTR result = DialogBoxParamW(DialogInstance(), MAKEINTRESOURCEW(IDD_WEBHOOK_BODY), owner,
                                   WebhookBodyDialog, reinterpret_cast<LPARAM>(&state));
  return static_cast<int>(result);
}

int SendTestWebhook(const WebhookTest& test, HWND owner) {
  WebhookUrl parsed;
  std::string reason;
  if (!ParseWebhookUrl(test.Url, parsed, reason)) {
    ShowBox(owner, ("テスト送信できませんでした\n" + reason).c_str(), kTestCaption,
            MB_OK | MB_ICONERROR);
    return 0;
  }
  // The body of a failure, as the monitor posts it: the template when
  // there is one, else the built-in body.
  const TemplateTime when = LocalTemplateTime();
  WebhookValues values;
  values.host = WebhookUtf8(test.Host.c_str());
  char date[32], time[32];
  wsprintfA(date, "%d/%d/%d", when.year, when.month, when.day);
  wsprintfA(time, "%d:%02d:%02d", when.hour, when.minute, when.second);
  values.date = date;
  values.time = time;
  std::unique_ptr<char[]> body(new char[kMailBodyCap]);
  LoadWebhookTemplate(body.get(), kMailBodyCap);

  auto job = std::make_shared<PostJob>();
  job->Url = test.Url;
  job->Body = body[0] != '\0' ? ExpandWebhookBody(body.get(), values)
                              : DefaultWebhookBody(false, values);
  job->Limit = TestWebhookLimitMs;
  job->Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  // The button says that the post is under way; the dialog takes no input
  // until it is over.
  HWND button = GetDlgItem(owner, IDC_MAIN_WEBHOOK_TEST);
  char label[64] = "";
  if (button != nullptr) {
    GetWindowTextA(button, label, sizeof label);
    SetWindowTextA(button, "送信中...");
  }
  EnableWindow(owner, FALSE);
  const PostRun run = RunPost(job);
  const DWORD startError = run == PostRun::NotStarted ? GetLastError() : 0;
  EnableWindow(owner, TRUE);
  if (button != nullptr) SetWindowTextA(button, label);
  SetForegroundWindow(owner);

  WebhookResult result;
  if (run == PostRun::Ended) {
    result = job->Result;
  } else {
    result.host = parsed.Shown().substr(parsed.secure ? 8 : 7);
    result.reason = run == PostRun::Abandoned
                        ? std::string("送信が時間内に終わりませんでした")
                        : "送信を始められませんでした (エラー " + std::to_string(startError) + ")";
  }

  // The record, as the test mail's: with "システムエラーを記録する", into
  // the log file the dialog names, marked as the test's.
  if (test.ErrLog && !test.LogFile.empty()) {
    std::string record = result.RecordText();
    const std::string plain = "Webhook 送信 ";
    if (record.compare(0, plain.size(), plain) == 0)
      record.replace(0, plain.size(), "Webhook テスト送信 ");
    SYSTEMTIME now;
    ReadLocalTime(&now);
    LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    EventLog::AppendToFile(test.LogFile.c_str(),
                           FormatLogLine(stamp, record.c_str(), result.RecordStatus()));
  }

  std::string text;
  if (result.posted) {
    text = "テスト送信しました\n送信先: " + parsed.Shown() +
           "\nサーバの応答: HTTP " + std::to_string(result.status);
  } else {
    text = "テスト送信できませんでした\n送信先: " + parsed.Shown();
    if (result.status != 0) {
      text += "\nサーバの応答: HTTP " + std::to_string(result.status);
      text += "\n理由: サーバがエラーを返しました";
      std::string reply = result.reason;
      const std::string head = "サーバがエラーを返しました : ";
      if (reply.compare(0, head.size(), head) == 0)
        text += "\n応答の先頭: " + reply.substr(head.size());  // masked by the client
    } else {
      text += "\n理由: " + result.reason;
    }
  }
  ShowBox(owner, text.c_str(), kTestCaption,
          MB_OK | (result.posted ? MB_ICONINFORMATION : MB_ICONERROR));
  return result.posted ? 1 : 0;
}

}  // namespace kestrelon
