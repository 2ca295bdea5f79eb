// The webhook body's editor, opened for real: it shows OxbellHook.json as
// Unicode text (characters code page 932 lacks too) and saves it as UTF-8
// without a byte-order mark; the starting template left alone writes
// nothing; a refused save is told and loses nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/webhook_ui.h"
#include "support/dialog_driver.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "Webhook の本文";

struct Editor {
  ModalRun run{[] { return ShowWebhookBodyDialog(nullptr); }};
  HWND dlg = run.WaitWindow(kCaption);
};

std::wstring EditText(HWND dlg) {
  wchar_t text[4096] = L"";
  GetWindowTextW(GetDlgItem(dlg, IDC_HOOK_BODY), text, 4096);
  return text;
}

void SetEditText(HWND dlg, const wchar_t* text) {
  SendMessageW(GetDlgItem(dlg, IDC_HOOK_BODY), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

class WebhookBodyDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfiguration(); }
  void TearDown() override {
    SetFileAttributesA(WindowsPath(kWebhookBodyFile).c_str(), FILE_ATTRIBUTE_NORMAL);
    ResetConfiguration();
  }
};

const std::string kPath = WindowsPath(kWebhookBodyFile);

}  // namespace

// Without a file the editor offers a template with the tokens; saving it
// as it stands, or cancelling, adds no file, so the built-in bodies stay.
TEST_F(WebhookBodyDialogTest, TheStartingTemplateAddsNoFile) {
  for (int button : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(button);
    Editor e;
    ASSERT_NE(e.dlg, nullptr);
    std::wstring shown = EditText(e.dlg);
    EXPECT_NE(shown.find(L"%host%"), std::wstring::npos);
    EXPECT_NE(shown.find(L"\"text\""), std::wstring::npos);
    Outcome outcome = Press(e.run, e.dlg, button, kCaption);
    EXPECT_TRUE(outcome.closed) << outcome.box.text;
    EXPECT_EQ(e.run.WaitResult(), button == IDOK ? 1 : 2);
    EXPECT_FALSE(FileExists(kPath));
  }
}

// What is typed is saved as UTF-8 without a mark, an emoji and a
// character of the NEC extensions alike, and shown again as typed; a file
// written elsewhere with bare LF shows its lines.
TEST_F(WebhookBodyDialogTest, TextIsSavedAsUtf8AndShownAgain) {
  const wchar_t* typed = L"{\"content\": \"\U0001F6A8 %host% \u9AD9\u2460 \u304C\u5FDC\u7B54\u306A\u3057\"}\r\n";
  {
    Editor e;
    ASSERT_NE(e.dlg, nullptr);
    SetEditText(e.dlg, typed);
    ASSERT_TRUE(Press(e.run, e.dlg, IDOK, kCaption).closed);
  }
  EXPECT_EQ(ReadFileBytes(kPath),
            "{\"content\": \"\xF0\x9F\x9A\xA8 %host% \xE9\xAB\x99\xE2\x91\xA0 "
            "\xE3\x81\x8C\xE5\xBF\x9C\xE7\xAD\x94\xE3\x81\xAA\xE3\x81\x97\"}\r\n");
  {
    Editor e;
    ASSERT_NE(e.dlg, nullptr);
    EXPECT_TRUE(EditText(e.dlg) == typed);
    PostClick(e.dlg, IDCANCEL);
    e.run.WaitResult();
  }
  WriteFileBytes(kPath, "{\n  \"text\": \"%host%\"\n}\n");
  Editor e;
  ASSERT_NE(e.dlg, nullptr);
  EXPECT_TRUE(EditText(e.dlg) == L"{\r\n  \"text\": \"%host%\"\r\n}\r\n");
  PostClick(e.dlg, IDCANCEL);
  e.run.WaitResult();
  EXPECT_EQ(ReadFileBytes(kPath), "{\n  \"text\": \"%host%\"\n}\n") << "a cancel writes nothing";
}

// A body that is not one JSON object is warned of, with its line: No
// keeps the editor open and writes nothing, Yes saves it as typed.
TEST_F(WebhookBodyDialogTest, ABodyThatIsNoJsonObjectIsWarnedOf) {
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    Editor e;
    ASSERT_NE(e.dlg, nullptr);
    SetEditText(e.dlg, L"{\r\n  \"text\": \"%host%\",\r\n}");
    PostClick(e.dlg, IDOK);
    HWND box = e.run.WaitWindow(kCaption, e.dlg);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(WindowText(GetDlgItem(box, 0xFFFF)).find("3 行目あたり"), std::string::npos)
        << WindowText(GetDlgItem(box, 0xFFFF));
    PostMessageA(GetDlgItem(box, answer), BM_CLICK, 0, 0);
    if (answer == IDNO) {
      for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(10);
      Sync(e.dlg);
      EXPECT_TRUE(IsWindow(e.dlg));
      EXPECT_FALSE(FileExists(kPath));
      PostClick(e.dlg, IDCANCEL);
      EXPECT_EQ(e.run.WaitResult(), 2);
    } else {
      EXPECT_EQ(e.run.WaitResult(), 1);
      EXPECT_EQ(ReadFileBytes(kPath), "{\r\n  \"text\": \"%host%\",\r\n}");
    }
  }
}

// A file that may not be replaced: the refusal names it, the editor stays
// open with the text, and the file is as it was.
TEST_F(WebhookBodyDialogTest, ARefusedSaveIsToldAndTheFileStays) {
  WriteFileBytes(kPath, "{\"text\": \"old\"}");
  ASSERT_TRUE(SetFileAttributesA(kPath.c_str(), FILE_ATTRIBUTE_READONLY));
  Editor e;
  ASSERT_NE(e.dlg, nullptr);
  SetEditText(e.dlg, L"{\"text\": \"new\"}");
  Outcome outcome = Press(e.run, e.dlg, IDOK, kCaption);
  EXPECT_FALSE(outcome.closed);
  EXPECT_NE(outcome.box.text.find(kWebhookBodyFile), std::string::npos) << outcome.box.text;
  EXPECT_TRUE(EditText(e.dlg) == L"{\"text\": \"new\"}");
  PostClick(e.dlg, IDCANCEL);
  e.run.WaitResult();
  SetFileAttributesA(kPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(kPath), "{\"text\": \"old\"}");
}
