#include "settings_ui/test_mail.h"

#include "core/seams.h"

namespace kestrelon {

// The mail client is not part of this build yet: the user is told so
// rather than left to believe that a mail went out.
int SendTestMail(const MonitorSettings&, HWND owner) {
  ShowBox(owner, "このビルドではテスト送信を利用できません", "メールの送信", MB_OK);
  return 0;
}

}  // namespace kestrelon
