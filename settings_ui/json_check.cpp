/*
 * Checks by recursive descent that a text is a single JSON object, without building a value from
 * it. IsJsonObject runs JsonReader over the text: Document asks for the object, and Value and
 * Items call each other for nested content. The readers share the position at_, which moves
 * forward and stays where reading stopped, so Line can find the line from it after a failure.
 */
#include "settings_ui/json_check.h"

namespace kestrelon {

namespace {

// Deep enough for any chat card; deeper is refused rather than recursed.
constexpr int kMaxDepth = 64;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool Document() {
    Space();
    if (!More() || Peek() != '{') return false;
    if (!Value(0)) return false;
    Space();
    return !More();
  }

  size_t Line() const {
    // If {"a":1, is followed by a line end and then }, reading stops at the brace, where a member
    // name was due. One line end lies before it, so the result is 2.
    size_t line = 1;
    for (size_t i = 0; i < at_ && i < text_.size(); ++i)
      if (text_[i] == '\n') ++line;
    return line;
  }

 private:
  bool More() const { return at_ < text_.size(); }
  char Peek() const { return text_[at_]; }

  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) ++at_;
  }

  bool Take(char c) {
    if (!More() || Peek() != c) return false;
    ++at_;
    return true;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool Digits() {
    if (!More() || !IsDigit(Peek())) return false;
    while (More() && IsDigit(Peek())) ++at_;
    return true;
  }

  bool Number() {
    Take('-');
    // A 0 ends the integer part: in 01 the number stops after the 0, and the 1 left over fails in
    // Items, which expects a comma or the closing bracket.
    if (Take('0')) {
      // no leading zeros
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (More() && (Peek() == 'e' || Peek() == 'E')) {
      ++at_;
      if (More() && (Peek() == '+' || Peek() == '-')) ++at_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool String() {
    if (!Take('"')) return false;
    while (More()) {
      // Unsigned, because a byte of a multi-byte character could be negative as a plain char and
      // would then fail the control character test below.
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;  // a line end inside a string
      ++at_;
      if (c != '\\') continue;
      if (!More()) return false;
      const char e = Peek();
      ++at_;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (!More() || !IsHex(Peek())) return false;
          ++at_;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return false;
      }
    }
    return false;
  }

  // A run of members or elements between open and close.
  bool Items(char close, bool members, int depth) {
    ++at_;  // the opening bracket
    Space();
    // An empty run may close here; after a comma the loop demands another item, so [1,] is
    // refused.
    if (Take(close)) return true;
    while (true) {
      Space();
      if (members) {
        if (!String()) return false;
        Space();
        if (!Take(':')) return false;
        Space();
      }
      if (!Value(depth + 1)) return false;
      Space();
      if (Take(close)) return true;
      if (!Take(',')) return false;
    }
  }

  bool Value(int depth) {
    // The outer object has depth 0, so a value at depth 64 is still read and one at 65 is refused.
    // More() must hold before Peek reads a character.
    if (depth > kMaxDepth || !More()) return false;
    switch (Peek()) {
      case '{':
        return Items('}', true, depth);
      case '[':
        return Items(']', false, depth);
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

bool IsJsonObject(std::string_view text, size_t* line) {
  JsonReader reader(text);
  bool ok = reader.Document();
  if (!ok && line != nullptr) *line = reader.Line();
  return ok;
}

}  // namespace kestrelon
