/*
 * Checks how the program's single command-line argument is read. ClassifySwitch turns it into a
 * CommandSwitch, and NeedsAdministrator decides from that result whether rights must be asked for.
 * TakeElevatedMarker cuts the marker off the end of the argument, which has to happen before the
 * rest is classified, because the comparison takes the argument as a whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/switches.h"

using kestrelon::ClassifySwitch;
using kestrelon::CommandSwitch;

// No argument, given as an empty text or as null, runs the service. A known letter counts in
// either case after "-" or "/", but one blank or letter more gives the usage text: "-q " is not
// "-q".
TEST(ServiceSwitches, SpellingsAreComparedWholeAndCaseSensitively) {
  struct Case {
    const char* argument;
    CommandSwitch expected;
  } cases[] = {
      {"", CommandSwitch::RunService},     {nullptr, CommandSwitch::RunService},
      {"-a", CommandSwitch::Install},      {"/a", CommandSwitch::Install},
      {"-A", CommandSwitch::Install},      {"/A", CommandSwitch::Install},
      {"-d", CommandSwitch::Remove},       {"/D", CommandSwitch::Remove},
      {"-s", CommandSwitch::Start},        {"/S", CommandSwitch::Start},
      {"-e", CommandSwitch::Stop},         {"/E", CommandSwitch::Stop},
      {"-c", CommandSwitch::Settings},     {"/C", CommandSwitch::Settings},
      {"-q", CommandSwitch::Query},        {"/Q", CommandSwitch::Query},
      {"-q ", CommandSwitch::Usage},
      {"-x", CommandSwitch::Usage},        {"-a -d", CommandSwitch::Usage},
      {"--a", CommandSwitch::Usage},       {"-a ", CommandSwitch::Usage},
      {"a", CommandSwitch::Usage},         {" -a", CommandSwitch::Usage},
      {"-", CommandSwitch::Usage},         {"\\a", CommandSwitch::Usage},
      {"-install", CommandSwitch::Usage},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifySwitch(c.argument), c.expected) << (c.argument ? c.argument : "(null)");
}

// Exit codes are part of this text, so a change to what -q returns must be made here too.
TEST(ServiceSwitches, UsageTextAsShown) {
  char text[1024];
  kestrelon::BuildUsageText(text, sizeof text);
  EXPECT_EQ(std::string(text),
            "このプログラムはサービスプログラムです\n\n引数:\n"
            "-a\tサービスマネージャに登録します\n"
            "-d\tサービスマネージャから削除します\n"
            "-c\t設定画面を表示します\n"
            "-s\tサービスを開始します\n"
            "-e\tサービスを停止します\n"
            "-q\tサービスと各ホストの状態を表示します\n"
            "\t終了コード: 0 全ホスト応答あり、2 応答なしのホストあり、3 不明\n"
            "\t(ほかの引数は 1 が成功です)\n");
}

// Opening the settings asks for rights as well, while the query, the service run and anything that
// only shows the usage do not.
TEST(ServiceSwitches, OnlySwitchesThatChangeTheMachineAskForRights) {
  struct Case {
    const char* argument;
    bool needs;
  } cases[] = {{"-a", true},  {"/d", true},  {"-S", true}, {"/e", true}, {"-c", true},
               {"", false},   {"-x", false}, {"-q", false}, {"-a -d", false}};
  for (const Case& c : cases)
    EXPECT_EQ(kestrelon::NeedsAdministrator(ClassifySwitch(c.argument)), c.needs) << c.argument;
}

// The marker is one blank and "/elevated" at the very end. When it is missing the argument must
// stay untouched, since it is classified afterwards.
TEST(ServiceSwitches, TheElevatedCopyIsToldByItsMarkerOnly) {
  struct Case {
    const char* argument;
    bool marked;
    const char* left;
  } cases[] = {
      {"-a /elevated", true, "-a"},
      {"-c /elevated", true, "-c"},
      {"-a", false, "-a"},
      {"/elevated", false, "/elevated"},  // no blank before it: not the marker
      {"-a /elevated ", false, "-a /elevated "},
      {"-a  /elevated", true, "-a "},  // what is left is compared whole: usage
  };
  for (const Case& c : cases) {
    std::string argument = c.argument;
    EXPECT_EQ(kestrelon::TakeElevatedMarker(argument), c.marked) << c.argument;
    EXPECT_EQ(argument, c.left) << c.argument;
  }
  // Only one of the two blanks goes with the marker, so "-a " is left, and that is no known
  // switch.
  std::string left = "-a  /elevated";
  kestrelon::TakeElevatedMarker(left);
  EXPECT_EQ(ClassifySwitch(left.c_str()), CommandSwitch::Usage);
}
