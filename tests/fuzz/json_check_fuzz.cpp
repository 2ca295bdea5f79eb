// The webhook editor's JSON check from arbitrary bytes: it ends on any
// text (however deep or cut), and a template that is one JSON object with
// the tokens inside its strings stays one after any values are filled in,
// so the check never warns of a body the expansion made.
#include <string>

#include "fuzz_input.h"
#include "notify/webhook_body.h"
#include "settings_ui/json_check.h"

using namespace kestrelon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  WebhookValues values{input.Short(), input.Short(), input.Short(), input.Short()};
  const std::string rest = input.Rest();

  size_t line = 0;
  if (!IsJsonObject(rest, &line)) {
    size_t lines = 1;
    for (char c : rest) lines += c == '\n';
    FUZZ_CHECK(line >= 1 && line <= lines);
  }

  static const char* const kTemplates[] = {
      "{\"text\": \"%host% %date% %time% %rtt%\"}",
      "{\"a\": [\"%host%\", {\"b\": \"x%date%y\"}], \"c\": \"%time%%rtt%%host%\", \"n\": 1}",
      "{\"content\": \"100%%host%\"}",
  };
  for (const char* text : kTemplates) {
    FUZZ_CHECK(IsJsonObject(text));
    FUZZ_CHECK(IsJsonObject(ExpandWebhookBody(text, values)));
  }
  return 0;
}
