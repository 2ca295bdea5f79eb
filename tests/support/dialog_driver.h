// Drives real modal dialogs from a test: the dialog runs on a thread of its
// own, the test finds its windows, fills controls, presses buttons and
// answers message boxes with messages, as a user's input would.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dialog_driver {

constexpr int kWaitMs = 10000;

struct WindowQuery {
  const char* caption;
  HWND owner;  // nullptr: any
  HWND found;
};

inline std::string WindowText(HWND window) {
  char text[4096] = "";
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

inline BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  WindowQuery* query = reinterpret_cast<WindowQuery*>(param);
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  if (query->owner && GetWindow(window, GW_OWNER) != query->owner) return TRUE;
  if (WindowText(window) != query->caption) return TRUE;
  query->found = window;
  return FALSE;
}

// The thread that runs every dialog of a test program, one after the
// other, as a program's own window thread would. It lives as long as the
// process: a thread that ends after showing windows takes Wine seconds.
class DialogThread {
 public:
  static DialogThread& Instance() {
    static DialogThread* instance = new DialogThread();  // never ends
    return *instance;
  }

  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  DWORD Id() const { return id_; }

 private:
  DialogThread() {
    std::thread([this] {
      id_ = GetCurrentThreadId();
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> hold(lock_);
          ready_.wait(hold, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
    while (id_ == 0) Sleep(1);
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<DWORD> id_{0};
};

// A modal call (a dialog's Show function) running on the dialog thread.
class ModalRun {
 public:
  explicit ModalRun(std::function<int()> open) : threadId_(DialogThread::Instance().Id()) {
    auto state = state_;
    DialogThread::Instance().Post([state, open] {
      state->result = open();
      state->done = true;
    });
  }

  ~ModalRun() {
    // Close whatever a failed test left open: boxes and dialogs alike take
    // IDCANCEL.
    for (int i = 0; i < 200 && !Done(); ++i) {
      EnumThreadWindows(threadId_, CloseOne, 0);
      Sleep(50);
    }
  }

  DWORD ThreadId() const { return threadId_; }
  bool Done() const { return state_->done; }

  // The enabled, visible top-level window of the dialog thread with this
  // caption (owned by owner when given); a modal box disables its owner,
  // which tells a box from the dialog of the same caption.
  HWND WaitWindow(const char* caption, HWND owner = nullptr) const {
    for (int waited = 0; waited < kWaitMs; waited += 20) {
      WindowQuery query{caption, owner, nullptr};
      EnumThreadWindows(threadId_, MatchWindow, reinterpret_cast<LPARAM>(&query));
      if (query.found) return query.found;
      if (Done()) return nullptr;
      Sleep(20);
    }
    return nullptr;
  }

  // Waits for the modal call to return; returns its result, or -1000 when
  // it is still running.
  int WaitResult() const {
    for (int waited = 0; waited < kWaitMs && !Done(); waited += 20) Sleep(20);
    return Done() ? state_->result.load() : -1000;
  }

  // The control that has the keyboard focus on the dialog thread.
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(threadId_, &info);
    return info.hwndFocus;
  }

 private:
  static BOOL CALLBACK CloseOne(HWND window, LPARAM) {
    if (IsWindowEnabled(window)) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }

  struct State {
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
  };
  DWORD threadId_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

inline void SetText(HWND dialog, int id, const char* text) {
  SendMessageA(Item(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

inline std::string Text(HWND dialog, int id) { return WindowText(Item(dialog, id)); }

inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(Item(dialog, id)) != FALSE; }

inline bool Checked(HWND dialog, int id) {
  return SendMessageA(Item(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// A press whose action opens nothing modal: returns when it is done.
inline void Click(HWND dialog, int id) { SendMessageA(Item(dialog, id), BM_CLICK, 0, 0); }

// A press that may open a box or a dialog: returns at once.
inline void PostClick(HWND dialog, int id) { PostMessageA(Item(dialog, id), BM_CLICK, 0, 0); }

// Waits until the dialog thread has handled everything sent so far.
inline void Sync(HWND dialog) { SendMessageA(dialog, WM_NULL, 0, 0); }

// Moves the keyboard focus the way Tab would, to control id.
inline void FocusControl(HWND dialog, int id) {
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(dialog, id)), TRUE);
}

// A message box the dialog raised: its text, then OK pressed.
struct Box {
  bool shown = false;
  std::string text;
};

inline Box AnswerBox(const ModalRun& run, HWND owner, const char* caption) {
  Box box;
  HWND window = run.WaitWindow(caption, owner);
  if (window == nullptr) return box;
  box.shown = true;
  box.text = WindowText(GetDlgItem(window, 0xFFFF));
  PostMessageA(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
  for (int waited = 0; waited < kWaitMs && IsWindow(window); waited += 10) Sleep(10);
  // The dialog's handler goes on after the box (focus); let it finish.
  Sync(owner);
  return box;
}

// What pressing a button led to: the dialog closed, or a box (owned by
// the dialog, with this caption) came up; its text is kept and OK pressed.
struct Outcome {
  bool closed = false;
  Box box;
};

inline Outcome Press(const ModalRun& run, HWND dialog, int id, const char* boxCaption) {
  Outcome outcome;
  PostClick(dialog, id);
  for (int waited = 0; waited < kWaitMs; waited += 20) {
    if (!IsWindow(dialog)) {
      outcome.closed = true;
      return outcome;
    }
    WindowQuery query{boxCaption, dialog, nullptr};
    EnumThreadWindows(run.ThreadId(), MatchWindow, reinterpret_cast<LPARAM>(&query));
    if (query.found) {
      outcome.box = AnswerBox(run, dialog, boxCaption);
      return outcome;
    }
    Sleep(20);
  }
  ADD_FAILURE() << "pressing " << id << " neither closed the dialog nor showed a box";
  return outcome;
}

// The control ids of a dialog in template (and so tab) order.
inline std::vector<int> ChildIds(HWND dialog) {
  std::vector<int> ids;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    ids.push_back(GetDlgCtrlID(child));
  return ids;
}

inline std::string ClassOf(HWND dialog, int id) {
  char name[64] = "";
  GetClassNameA(Item(dialog, id), name, sizeof name);
  return name;
}

inline LONG StyleOf(HWND dialog, int id) {
  return GetWindowLongA(Item(dialog, id), GWL_STYLE);
}

// The tooltip window the dialog owns, and the text each control shows.
struct ToolTips {
  HWND window = nullptr;
  std::vector<std::pair<int, std::wstring>> tools;  // control id, tip text
};

inline BOOL CALLBACK FindTooltip(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<std::pair<HWND, HWND>*>(param);
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, TOOLTIPS_CLASSA) == 0 && GetWindow(window, GW_OWNER) == found->first) {
    found->second = window;
    return FALSE;
  }
  return TRUE;
}

inline ToolTips TooltipsOf(const ModalRun& run, HWND dialog) {
  ToolTips tips;
  std::pair<HWND, HWND> found{dialog, nullptr};
  EnumThreadWindows(run.ThreadId(), FindTooltip, reinterpret_cast<LPARAM>(&found));
  tips.window = found.second;
  if (!tips.window) return tips;
  int count = static_cast<int>(SendMessageW(tips.window, TTM_GETTOOLCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    if (!SendMessageW(tips.window, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&tool))) continue;
    wchar_t text[1024] = L"";
    TTTOOLINFOW query{};
    query.cbSize = TTTOOLINFOW_V2_SIZE;
    query.hwnd = tool.hwnd;
    query.uId = tool.uId;
    query.lpszText = text;
    SendMessageW(tips.window, TTM_GETTEXTW, 0, reinterpret_cast<LPARAM>(&query));
    tips.tools.emplace_back(GetDlgCtrlID(reinterpret_cast<HWND>(tool.uId)), text);
  }
  return tips;
}

// String id of the program's string table, as the tooltips load it.
inline std::wstring ProgramString(int id) {
  wchar_t text[1024] = L"";
  LoadStringW(GetModuleHandleW(nullptr), id, text, 1024);
  return text;
}

// Checks that each control shows the string the table names and that no
// other control has a tip.
inline void ExpectTooltips(const ModalRun& run, HWND dialog,
                           const std::vector<std::pair<int, int>>& expected) {
  ToolTips tips = TooltipsOf(run, dialog);
  ASSERT_NE(tips.window, nullptr) << "no tooltip window";
  EXPECT_EQ(GetWindowLongA(tips.window, GWL_STYLE) & TTS_ALWAYSTIP, TTS_ALWAYSTIP);
  EXPECT_EQ(SendMessageA(tips.window, TTM_GETMAXTIPWIDTH, 0, 0), 1024);
  ASSERT_EQ(tips.tools.size(), expected.size());
  for (const auto& want : expected) {
    bool seen = false;
    for (const auto& tool : tips.tools) {
      if (tool.first != want.first) continue;
      seen = true;
      EXPECT_FALSE(tool.second.empty()) << "control " << want.first;
      EXPECT_TRUE(tool.second == ProgramString(want.second))
          << "control " << want.first << " should show string " << want.second;
    }
    EXPECT_TRUE(seen) << "control " << want.first << " has no tip";
  }
}

}  // namespace dialog_driver
