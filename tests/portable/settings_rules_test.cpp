// Rules of the settings dialogs that need no window: the slider's time
// scales, the log file name completion and folder joining, and what the
// checks leave in the working copy.
#include <gtest/gtest.h>

#include "core/settings_table.h"

#include <memory>
#include <string>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/mail_form.h"
#include "settings_ui/main_form.h"
#include "settings_ui/slider_scale.h"

using namespace kestrelon;

// The service scale moves 10 minutes a position and the tray scale 30: 57 * 10 = 570 minutes gives
// 9:30, and 19 * 30 = 570 gives the same time. The scales part at the right end, where both
// products are 1440 minutes: the service scale reads 23:59, the tray scale 24:00.
TEST(SliderScale, PositionsReadAsTimesOnBothScales) {
  struct Case {
    const SliderScale* scale;
    int position;
    uint32_t hour, minute;
  } cases[] = {
      {&kServiceSliderScale, 0, 0, 0},    {&kServiceSliderScale, 1, 0, 10},
      {&kServiceSliderScale, 5, 0, 50},   {&kServiceSliderScale, 6, 1, 0},
      {&kServiceSliderScale, 57, 9, 30},  {&kServiceSliderScale, 143, 23, 50},
      {&kServiceSliderScale, 144, 23, 59},  // the right end is the day's last minute
      {&kTraySliderScale, 0, 0, 0},       {&kTraySliderScale, 1, 0, 30},
      {&kTraySliderScale, 19, 9, 30},     {&kTraySliderScale, 47, 23, 30},
      {&kTraySliderScale, 48, 24, 0},
  };
  for (const Case& c : cases) {
    SliderTime t = SliderPositionToTime(*c.scale, c.position);
    // Both checks print the scale's Max and the position, because the same position stands in the
    // table for both scales.
    EXPECT_EQ(t.Hour, c.hour) << c.scale->Max << "@" << c.position;
    EXPECT_EQ(t.Minute, c.minute) << c.scale->Max << "@" << c.position;
  }
}

// The way back rounds down: 9:35 is 575 minutes, and 575 / 10 gives 57; on the tray scale 9:29 is
// 569 minutes, and 569 / 30 gives 18. The service scale's right end does not come back: position
// 144 reads as 23:59, but 23:59 lies on position 143, and only 24:00 reaches 144.
TEST(SliderScale, TimesFallOnTheStepAtOrBeforeThem) {
  struct Case {
    const SliderScale* scale;
    uint32_t hour, minute;
    // Added to the step count, so a slider whose range does not start at 0 gets a position counted
    // from its own start: 1:00 is step 6, and with a minimum of 5 it lands on 11.
    int rangeMin;
    int position;
  } cases[] = {
      {&kServiceSliderScale, 9, 35, 0, 57},  {&kServiceSliderScale, 9, 59, 0, 59},
      {&kServiceSliderScale, 0, 9, 0, 0},    {&kServiceSliderScale, 23, 59, 0, 143},
      {&kServiceSliderScale, 24, 0, 0, 144}, {&kServiceSliderScale, 1, 0, 5, 11},
      {&kTraySliderScale, 9, 30, 0, 19},     {&kTraySliderScale, 9, 29, 0, 18},
      {&kTraySliderScale, 22, 0, 0, 44},     {&kTraySliderScale, 24, 0, 0, 48},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeToSliderPosition(*c.scale, c.hour, c.minute, c.rangeMin), c.position)
        << c.scale->Max << " " << c.hour << ":" << c.minute;
  // A time from a damaged file lands beyond the range, without overflow.
  EXPECT_GT(TimeToSliderPosition(kServiceSliderScale, 4294967295u, 4294967295u), 144);
}

// An empty field gets the whole default name, and a name without a dot gets ".Log". A dot anywhere
// in the text, even in a folder name as in "C:\\logs.d\\report", counts as an extension and leaves
// the text alone. The limit is 1023 bytes: 1020 letters and a two-byte character make 1022, so
// just the dot of the suffix still fits.
TEST(LogFileName, CompletionWhenTheFieldLosesFocus) {
  struct Case {
    std::string typed;
    std::string completed;
    // The function's return value. It is true for each name that lacks a dot, also when the name
    // already fills all 1023 bytes and nothing could be added, so it does not prove that the text
    // differs.
    bool changed;
  } cases[] = {
      {"", "Kestrelon.Log", true},
      {"report", "report.Log", true},
      {"C:\\logs.d\\report", "C:\\logs.d\\report", false},
      {"表", "表.Log", true},
      // At the field's limit the suffix is cut, never half a character.
      {std::string(1023, 'a'), std::string(1023, 'a'), true},
      {std::string(1020, 'a') + "表", std::string(1020, 'a') + "表.", true},
      {std::string(1021, 'a') + "表", std::string(1021, 'a') + "表", true},
  };
  for (const Case& c : cases) {
    // CompleteLogFileName edits the string in place, so each case works on a copy and the table
    // keeps what was typed.
    std::string name = c.typed;
    EXPECT_EQ(CompleteLogFileName(name), c.changed) << c.typed.size();
    EXPECT_EQ(name.size() <= 1023, true);
    // The long names are compared from byte 1000 on, which is where the suffix is added or cut.
    // substr throws if the completed name is shorter than 1000 bytes, so a completion that
    // shortened such a name that far would end the test with an exception.
    if (c.typed.size() < 1000)
      EXPECT_EQ(name, c.completed);
    else
      EXPECT_EQ(name.substr(1000), c.completed.substr(1000)) << c.typed.size();
  }
}

// One backslash must stand between folder and file: a folder that ends in a real one, such as
// "C:\\" or a share root, gets no second. Looking at the last byte alone is not enough in CP932,
// since the trailing byte of a double-byte character can equal a backslash; the separator would
// then be missing after such a folder.
TEST(LogFileName, FileInAChosenFolder) {
  struct Case {
    const char* folder;
    const char* path;
  } cases[] = {
      {"C:\\", "C:\\Kestrelon.log"},
      {"C:\\logs", "C:\\logs\\Kestrelon.log"},
      {"\\\\server\\share\\", "\\\\server\\share\\Kestrelon.log"},
      // "表" and "ソ" end in the byte 0x5C; the folders are no drive roots.
      {"C:\\表", "C:\\表\\Kestrelon.log"},
      {"D:\\ソ", "D:\\ソ\\Kestrelon.log"},
      {"D:\\表\\", "D:\\表\\Kestrelon.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogFileInFolder(c.folder), c.path) << c.folder;
}

// The checks run in a fixed order and write into the working copy as they go, so a failure leaves
// the fields before it changed and those after it as they were. The first call fails at the retry
// count, the second corrects it and runs through on the same record.
TEST(MainForm, ChecksStopAtTheFirstFailureAndLeaveTheRestAlone) {
  std::unique_ptr<MonitorSettings> work(new MonitorSettings());
  // Neither value is what an accepted form with mail switched off leaves behind, so a 7 and a 1
  // found later show that the mail step did not run.
  work->SendMail = 7;
  work->SysErrMail = 1;
  MainForm form;
  form.Hosts = "a;b";
  form.CheckCount = 60;
  form.TimeOut = 1000;
  // The one value in this form that the checks refuse; the fields set before it must pass, or the
  // error would name another control.
  form.Retry = 100;
  form.SendMail = 0;
  char hosts[kTextCap] = "";
  FieldError error;
  EXPECT_EQ(ValidateServiceMainForm(form, kUnsetPopPort, *work, hosts, error), 0);
  EXPECT_EQ(error.Control, IDC_MAIN_RETRY);
  // The host list is handed back in normal form, with the semicolon turned into a blank, although
  // the call as a whole fails.
  EXPECT_STREQ(hosts, "a b");
  EXPECT_EQ(work->CheckCount, 60u);
  // The refused value itself is already in the working copy: the field is stored before its range
  // is judged. A caller must therefore not save the working copy after a result of 0.
  EXPECT_EQ(work->Retry, 100u);
  EXPECT_EQ(work->SendMail, 7u);  // a later step: not reached
  EXPECT_EQ(work->SysErrMail, 1u);

  form.Retry = 0;
  form.TimeMode = -1;  // no radio button: the held mode stays
  // Set after the failed call, so that the 1 found at the end can come only from here and not from
  // the form, whose mode is -1.
  work->SetTime = 1;
  form.TimeH1 = 1;
  form.TimeH2 = 2;
  EXPECT_EQ(ValidateServiceMainForm(form, kUnsetPopPort, *work, hosts, error), 1);
  EXPECT_EQ(work->SendMail, 0u);
  // With mail switched off the system error mail goes off too: the 1 from the start has become 0.
  EXPECT_EQ(work->SysErrMail, 0u);
  EXPECT_EQ(work->SetTime, 1u);
}

// Entries may be separated by blanks, commas or semicolons, and an IPv6 address needs brackets
// just when a port follows. The second row holds two bad entries, an unclosed bracket and port
// 99999, and the message must name the first of them. The entry is looked for together with the "
// :" that follows it, so a message that quotes more than the entry fails.
TEST(MainForm, TheHostFieldNamesTheFirstEntryThatDoesNotParse) {
  struct Case {
    const char* hosts;
    const char* named;  // nullptr: accepted
    const char* reason;
  };
  const Case cases[] = {
      {"gw files.example.lan:445 [2001:db8::5]:3389 fe80::1 [fd00::2]", nullptr, nullptr},
      {"gw;[2001:db8::5;files:99999", "[2001:db8::5 :", "]"},
      {"gw,files:99999", "files:99999 :", "65535"},
      {"gw files:", "files: :", "ポート番号"},
      {"[fd00::2]x", "[fd00::2]x :", "]"},
  };
  // The service and tray dialogs have separate validators, and both must treat the host field
  // alike, so each row runs through both.
  for (bool tray : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.hosts) + (tray ? " (tray)" : ""));
      std::unique_ptr<MonitorSettings> work(new MonitorSettings());
      // Differs from the 60 in the form, so it survives only if the count was never copied.
      work->CheckCount = 12345;
      MainForm form;
      form.Hosts = c.hosts;
      form.CheckCount = 60;
      form.TimeOut = 1000;
      form.Retry = 1;
      form.SendMail = 0;
      char hosts[kTextCap] = "";
      FieldError error;
      int ok = tray ? ValidateTrayMainForm(form, kUnsetPopPort, *work, hosts, error)
                    : ValidateServiceMainForm(form, kUnsetPopPort, *work, hosts, error);
      // An accepted row has no error to look at; the message is printed only if the validator
      // refuses after all.
      if (c.named == nullptr) {
        EXPECT_EQ(ok, 1) << error.Text;
        continue;
      }
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(error.Control, IDC_MAIN_HOSTS);
      EXPECT_NE(error.Text.find(c.named), std::string::npos) << error.Text;
      EXPECT_NE(error.Text.find(c.reason), std::string::npos) << error.Text;
      // Stopped at the host field: nothing later was taken.
      EXPECT_EQ(work->CheckCount, 12345u);
    }
  }
}

// MailPass is the one login field left unfilled, while type index 1 puts the POP login in use. The
// form must still be accepted and the stored password end as an empty string.
TEST(MailForm, APasswordIsOptional) {
  std::unique_ptr<MonitorSettings> work(new MonitorSettings());
  MailForm form;
  form.MailSend1 = "a@example.jp";
  form.MailTitle = "t";
  form.Body = "b";
  form.MailFrom = "f@example.jp";
  form.SmtpSrv = "127.0.0.1";
  // Port 0 lies inside the accepted range and is stored as 0, not replaced by a default.
  form.SmtpPort = 0;
  form.MailTypeIndex = 1;
  form.MailUser = "u";
  form.PopSrv = "127.0.0.1";
  form.PopPort = 995;
  FieldError error;
  EXPECT_EQ(ValidateMailForm(form, *work, error), 1);
  EXPECT_EQ(work->SmtpPort, 0u);
  EXPECT_EQ(work->PopPort, 995u);
  EXPECT_STREQ(work->MailPass, "");
}

// Ports above 65535 and securities the lists do not offer are refused,
// never written back; values of the POP login that is not used are put
// right instead, since the user cannot reach their disabled fields.
TEST(MailForm, OutOfRangePortsAndUnknownSecuritiesAreRefused) {
  const struct {
    const char* name;
    uint32_t smtpPort, popPort;
    // 1 puts the POP login in use, 0 leaves it out. This decides between refusing and repairing:
    // POP port 70000 is an error with 1, but becomes 110 with 0, and an unselected POP security
    // becomes 0.
    int mailType;
    int smtpIndex, popIndex;       // -1: nothing selected
    // A list cannot show a stored value such as 3 and stays at -1. The row where the user then
    // picks index 2 shows that the new choice replaces the stored 3.
    uint32_t loadedSmtp, loadedPop;  // what the work copy was loaded with
    int control;                   // 0: accepted
    // Compared for accepted rows only; the zeros in refused rows stand for nothing.
    uint32_t savedSmtp, savedPop, savedPopPort;
  } cases[] = {
      {"all good", 587, 995, 1, 1, 2, 0, 0, 0, 1, 2, 995},
      {"SMTP port 70000", 70000, 110, 0, 0, 0, 0, 0, IDC_MAIL_SMTP_PORT, 0, 0, 0},
      {"SMTP port 65535", 65535, 110, 0, 0, 0, 0, 0, 0, 0, 0, 110},
      {"SMTP port not a number", kNotANumber, 110, 0, 0, 0, 0, 0, IDC_MAIL_SMTP_PORT, 0, 0, 0},
      {"POP port 70000 in use", 25, 70000, 1, 0, 0, 0, 0, IDC_MAIL_POP_PORT, 0, 0, 0},
      {"POP port 70000 unused", 25, 70000, 0, 0, 0, 0, 0, 0, 0, 0, 110},
      {"stored SmtpSecurity 3 left blank", 25, 110, 0, -1, 0, 3, 0, IDC_MAIL_SMTP_SECURITY, 0, 0, 0},
      {"stored SmtpSecurity text left blank", 25, 110, 0, -1, 0, kNotANumber, 0,
       IDC_MAIL_SMTP_SECURITY, 0, 0, 0},
      {"stored SmtpSecurity 3 chosen anew", 25, 110, 0, 2, 0, 3, 0, 0, 2, 0, 110},
      {"stored PopSecurity 3 in use", 25, 110, 1, 0, -1, 0, 3, IDC_MAIL_POP_SECURITY, 0, 0, 0},
      {"stored PopSecurity STLS in use", 25, 110, 1, 0, -1, 0, kNotANumber, IDC_MAIL_POP_SECURITY,
       0, 0, 0},
      {"stored PopSecurity 3 unused", 25, 110, 0, 0, -1, 0, 3, 0, 0, 0, 110},
  };
  for (const auto& c : cases) {
    // A new record for each row, since the validator writes into it and a value left by one row
    // could hide a fault in the next.
    std::unique_ptr<MonitorSettings> work(new MonitorSettings());
    work->SmtpSecurity = c.loadedSmtp;
    work->PopSecurity = c.loadedPop;
    MailForm form;
    form.MailSend1 = "a@example.jp";
    form.MailTitle = "t";
    form.Body = "b";
    form.MailFrom = "f@example.jp";
    form.SmtpSrv = "127.0.0.1";
    form.SmtpPort = c.smtpPort;
    form.MailTypeIndex = c.mailType;
    form.MailUser = "u";
    form.PopSrv = "127.0.0.1";
    form.PopPort = c.popPort;
    form.SmtpSecurityIndex = c.smtpIndex;
    form.PopSecurityIndex = c.popIndex;
    FieldError error;
    EXPECT_EQ(ValidateMailForm(form, *work, error), c.control == 0 ? 1 : 0) << c.name;
    if (c.control != 0) {
      EXPECT_EQ(error.Control, c.control) << c.name;
      // ASSERT leaves the whole test, so the rows after a refusal without a message are not run.
      ASSERT_FALSE(error.Text.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(work->SmtpSecurity, c.savedSmtp) << c.name;
    EXPECT_EQ(work->PopSecurity, c.savedPop) << c.name;
    EXPECT_EQ(work->PopPort, c.savedPopPort) << c.name;
  }
}

// Blanks around the digits are allowed, but a sign, a letter, an empty text or a number beyond 32
// bits gives kNotANumber. The range is not judged here: 70000 comes back as 70000, so that a later
// check can report the value as it was stored.
TEST(MailSettings, ConnectionKeysAreReadStrictly) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0", 0},          {"2", 2},        {" 3 ", 3},          {"587", 587},
      {"70000", 70000},  {"STLS", kNotANumber}, {"1a", kNotANumber}, {"-1", kNotANumber},
      {"", kNotANumber}, {"+1", kNotANumber}, {"99999999999", kNotANumber},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStrictNumber(c.text), c.value) << c.text;
  // Only some keys are read this way; CheckCount stands for those that are not.
  EXPECT_TRUE(StrictNumberKey("SmtpSecurity"));
  EXPECT_TRUE(StrictNumberKey("PopPort"));
  EXPECT_FALSE(StrictNumberKey("CheckCount"));
}

// The POP keys count only when the POP login is used: PopSecurity 3 is a fault with it and none
// without it.
TEST(MailSettings, AFaultNamesTheKeyAndTheStoredValue) {
  const struct {
    const char* name;
    uint32_t smtpSecurity, smtpPort, popSecurity, popPort;
    bool usesPop;
    const char* key;  // nullptr: no fault
    const char* text;
  } cases[] = {
      {"defaults", 0, 0, 0, 110, true, nullptr, ""},
      {"TLS on 465", 2, 465, 1, 995, true, nullptr, ""},
      {"SmtpSecurity 3", 3, 25, 0, 110, false, "SmtpSecurity", "SmtpSecurity の値 \"3\""},
      {"SmtpSecurity text", kNotANumber, 25, 0, 110, false, "SmtpSecurity",
       "SmtpSecurity の値 \"STARTTLS\""},
      {"SmtpPort 70000", 0, 70000, 0, 110, false, "SmtpPort", "SmtpPort の値 \"70000\""},
      {"PopSecurity 3 with POP", 0, 25, 3, 110, true, "PopSecurity", "PopSecurity の値 \"3\""},
      {"PopSecurity 3 without POP", 0, 25, 3, 110, false, nullptr, ""},
      {"PopPort text with POP", 0, 25, 0, kNotANumber, true, "PopPort", "PopPort の値 \"STARTTLS\""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<MonitorSettings> s(new MonitorSettings());
    s->SmtpSecurity = c.smtpSecurity;
    s->SmtpPort = c.smtpPort;
    s->PopSecurity = c.popSecurity;
    s->PopPort = c.popPort;
    SettingFault fault;
    bool found = FindMailSettingFault(*s, c.usesPop, fault);
    EXPECT_EQ(found, c.key != nullptr) << c.name;
    // A mismatch is already recorded above; without a fault on both sides there is no key to
    // compare.
    if (!found || c.key == nullptr) continue;
    EXPECT_STREQ(fault.Key, c.key) << c.name;
    // The same stored text is passed for each row, yet it is quoted only where the number is
    // kNotANumber. For a value that did parse, the message shows the number itself, such as "3" or
    // "70000".
    EXPECT_NE(DescribeSettingFault(fault, "STARTTLS").find(c.text), std::string::npos)
        << c.name << ": " << DescribeSettingFault(fault, "STARTTLS");
  }
}
