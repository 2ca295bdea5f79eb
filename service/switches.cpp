/*
 * Sorts the program's command line into a CommandSwitch, tells which switches need administrator
 * rights, and builds the usage text. A command line that carries the elevated marker must go
 * through TakeElevatedMarker first, because ClassifySwitch accepts exactly two characters and
 * would answer Usage for the longer text.
 */
#include "service/switches.h"

#include <cstring>

#include "notify/text_util.h"

namespace kestrelon {

CommandSwitch ClassifySwitch(const char* argument) {
  if (argument == nullptr || argument[0] == '\0') return CommandSwitch::RunService;
  // "-a" and "/A" both give Install, while "-a " with a trailing blank has length 3 and gives
  // Usage.
  if (std::strlen(argument) != 2 || (argument[0] != '-' && argument[0] != '/'))
    return CommandSwitch::Usage;
  switch (argument[1]) {
    case 'a': case 'A': return CommandSwitch::Install;
    case 'd': case 'D': return CommandSwitch::Remove;
    case 's': case 'S': return CommandSwitch::Start;
    case 'e': case 'E': return CommandSwitch::Stop;
    case 'c': case 'C': return CommandSwitch::Settings;
    case 'q': case 'Q': return CommandSwitch::Query;
    default: return CommandSwitch::Usage;
  }
}

bool NeedsAdministrator(CommandSwitch which) {
  switch (which) {
    case CommandSwitch::Install:
    case CommandSwitch::Remove:
    case CommandSwitch::Start:
    case CommandSwitch::Stop:
    case CommandSwitch::Settings:
      return true;
    // A new switch that changes the machine must be listed above, or it counts as needing no
    // rights.
    default:
      return false;
  }
}

bool TakeElevatedMarker(std::string& argument) {
  // sizeof counts the closing NUL, so length is 11 - 1 = 10: "-a /elevated" has 12 characters and
  // is cut back to "-a".
  const size_t length = sizeof kElevatedMarker - 1;
  if (argument.size() < length ||
      argument.compare(argument.size() - length, length, kElevatedMarker) != 0)
    return false;
  argument.erase(argument.size() - length);
  return true;
}

void BuildUsageText(char* out, size_t cap) {
  static const char* const kPieces[] = {
      "このプログラムはサービスプログラムです\n\n引数:\n",
      "-a\t", "サービスマネージャに登録します", "\n",
      "-d\t", "サービスマネージャから削除します", "\n",
      "-c\t", "設定画面を表示します", "\n",
      "-s\t", "サービスを開始します", "\n",
      "-e\t", "サービスを停止します", "\n",
      "-q\t", "サービスと各ホストの状態を表示します", "\n",
      "\t", "終了コード: 0 全ホスト応答あり、2 応答なしのホストあり、3 不明", "\n",
      "\t", "(ほかの引数は 1 が成功です)", "\n",
  };
  char text[1024] = "";
  for (const char* piece : kPieces)
    std::strncat(text, piece, sizeof text - std::strlen(text) - 1);
  CopyText(out, cap, text);
}

}  // namespace kestrelon
