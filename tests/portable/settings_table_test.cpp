// The settings table against the record it fills: a key that a dialog list
// names but the table lacks would be skipped without a word, and a row
// whose field does not fit its type would write past it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "core/settings_table.h"

using namespace kestrelon;

// Offsets and sizes are checked against the record because the rows address its fields by bytes,
// without help from the compiler. Text rows must match their capacity exactly: a larger size would
// reach into the next field, a smaller one would cut the value early.
TEST(SettingsTable, EveryRowFitsItsFieldAndEveryDialogKeyIsARow) {
  std::set<std::string> keys;
  for (size_t i = 0; i < kSettingRowCount; ++i) {
    const SettingRow& row = kSettingRows[i];
    SCOPED_TRACE(row.Key);
    // insert reports false in second if the key was already there; two rows with one key would
    // make a lookup by name ambiguous.
    EXPECT_TRUE(keys.insert(row.Key).second) << "a key twice";
    // A size of 0 marks a row without a field in the record, so its offset and type are not
    // checked.
    if (row.Size == 0) {
      EXPECT_STREQ(row.Key, "HostName") << "only the host list lives outside the record";
      continue;
    }
    EXPECT_LE(row.Offset + row.Size, sizeof(MonitorSettings));
    switch (row.Type) {
      case SettingType::Number:
      case SettingType::Flag:
        EXPECT_EQ(row.Size, sizeof(uint32_t));
        EXPECT_LE(row.Min, row.Max);
        break;
      case SettingType::Path:
        EXPECT_EQ(row.Size, kPathCap);
        break;
      case SettingType::Text:
      case SettingType::Secret:
        EXPECT_EQ(row.Size, kTextCap);
        break;
    }
  }
  struct List {
    const char* const* keys;
    size_t count;
  } lists[] = {{kMainDialogKeys, kMainDialogKeyCount},
               {kMailDialogKeys, kMailDialogKeyCount},
               {kMessageDialogKeys, kMessageDialogKeyCount}};
  for (const List& list : lists)
    for (size_t i = 0; i < list.count; ++i)
      EXPECT_NE(FindSetting(list.keys[i]), nullptr) << list.keys[i];
}

TEST(SettingsTable, RecipientsAndTheDefaultsThatDifferBetweenMonitorAndDialogs) {
  std::unique_ptr<MonitorSettings> record(new MonitorSettings());
  MonitorSettings& s = *record;
  // The array counts from 0 and the keys from 1, so MailSend[1] must be reached through
  // "MailSend2".
  std::strcpy(s.MailSend[1], "second");
  EXPECT_STREQ(static_cast<const char*>(SettingField(s, *FindSetting("MailSend2"))), "second");

  struct Case {
    const char *key, *store, *dialog;
  } cases[] = {{"HostName", "999.999.999.999", ""},
               {"CheckCount", "9999", "60"},
               {"MsgBox", "1", "0"},
               {"LogFileName", "Kestrelon.log", ""},
               {"MailTitle", "サーバ停止", "サーバ応答無し"},
               {"TimeOut", "1000", "1000"}};
  for (const Case& c : cases) {
    const SettingRow* row = FindSetting(c.key);
    // ASSERT and not EXPECT, since the next lines read through the pointer.
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_STREQ(row->StoreDefault, c.store) << c.key;
    EXPECT_STREQ(row->DialogDefault, c.dialog) << c.key;
  }
}
