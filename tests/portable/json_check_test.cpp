#include <gtest/gtest.h>

#include <string>

#include "settings_ui/json_check.h"

using namespace kestrelon;

// What the webhook body's editor takes without a word, and where it says
// a body stops being one JSON object.
TEST(IsJsonObject, TakesOneObjectAndNamesTheLineOfAFault) {
  struct Case {
    std::string text;
    bool ok;
    size_t line;  // of the fault
  } cases[] = {
      {R"({"text": "a \"b\" \\ \/ \u00e9 \n"})", true, 0},
      {"\r\n  {\r\n  \"n\": -0.5e+3, \"z\": 0, \"l\": [true, false, null, {}, []]\r\n}\r\n", true, 0},
      {R"({"type": "message", "attachments": [{"content": {"body": [{"text": "x"}]}}]})", true, 0},
      {"{}", true, 0},
      // Faults people make by hand: a trailing comma, a missing comma, a
      // line end inside a string, single quotes, a comment, a bare word.
      {"{\r\n  \"a\": 1,\r\n}", false, 3},
      {"{\r\n  \"a\": 1\r\n  \"b\": 2\r\n}", false, 3},
      {"{\"text\": \"one\r\ntwo\"}", false, 1},
      {"{'text': 'x'}", false, 1},
      {"{\"a\": 1} // note", false, 1},
      {"{\"a\": yes}", false, 1},
      {"{\"a\": 01}", false, 1},
      {"{\"a\": \"\\x\"}", false, 1},
      {"{\"a\": \"\\u12\"}", false, 1},
      // Not an object, or more than one, or cut short.
      {"[1, 2]", false, 1},
      {"\"text\"", false, 1},
      {"", false, 1},
      {"{} {}", false, 1},
      {"{\"a\": [1, 2", false, 1},
      {std::string(100, '[') + std::string(100, ']'), false, 1},
      {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", false, 1},
  };
  for (const Case& c : cases) {
    size_t line = 0;
    EXPECT_EQ(IsJsonObject(c.text, &line), c.ok) << c.text;
    if (!c.ok) EXPECT_EQ(line, c.line) << c.text;
  }
}
