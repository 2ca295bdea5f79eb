// The mail as a strict reader takes it: header fields, encoded-words, the
// 7-bit body, and the pieces of SMTP authentication.
#include <gtest/gtest.h>

#include <string>

#include "notify/iso2022jp.h"
#include "notify/mail_auth.h"
#include "notify/mail_message.h"

using namespace kestrelon;

namespace {

const std::string J = "\x1b$B";
const std::string A = "\x1b(B";

std::string Iso(const std::string& cp932) {
  std::string out;
  ConvertToIso2022Jp(cp932.c_str(), out);
  return out;
}

// The ISO-2022-JP text inside one encoded-word, or "" when it is not one.
std::string WordText(const std::string& word) {
  const std::string head = "=?ISO-2022-JP?B?";
  if (word.compare(0, head.size(), head) != 0 || word.size() < head.size() + 2 ||
      word.compare(word.size() - 2, 2, "?=") != 0)
    return "";
  std::string data;
  EXPECT_TRUE(Base64Decode(word.substr(head.size(), word.size() - head.size() - 2), data));
  return data;
}

}  // namespace

TEST(HalfWidthKatakana, BecomeFullWidthWithTheirMarksJoined) {
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  } cases[] = {
      {"ka ta ka na", "\xb6\xc0\xb6\xc5", J + "\x25\x2b\x25\x3f\x25\x2b\x25\x4a" + A},
      {"ga (voiced joined)", "\xb6\xde", J + "\x25\x2c" + A},
      {"pa (semi-voiced joined)", "\xca\xdf", J + "\x25\x51" + A},
      {"ba", "\xca\xde", J + "\x25\x50" + A},
      {"vu", "\xb3\xde", J + "\x25\x74" + A},
      {"a + voiced mark stays two", "\xb1\xde", J + "\x25\x22\x21\x2b" + A},
      {"wo + voiced mark stays two (no JIS X 0208 form)", "\xa6\xde", J + "\x25\x72\x21\x2b" + A},
      {"lone marks", "\xde\xdf", J + "\x21\x2b\x21\x2c" + A},
      {"punctuation and long vowel", "\xa1\xa2\xa3\xa4\xa5\xb0",
       J + "\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x21\x3c" + A},
      {"small tsu, n", "\xaf\xdd", J + "\x25\x43\x25\x73" + A},
      {"one run with double-byte characters", "あ\xb1い", J + "\x24\x22\x25\x22\x24\x24" + A},
      {"ascii around", "x\xb1y", "x" + J + "\x25\x22" + A + "y"},
      {"last byte is a kana", "\xcb", J + "\x25\x52" + A},
      {"bytes of no character are the geta mark", "a\x80\xa0\xfd\xfe\xff",
       "a" + J + "\x22\x2e\x22\x2e\x22\x2e\x22\x2e\x22\x2e" + A},
  };
  for (const Case& c : cases) EXPECT_EQ(Iso(c.source), c.expected) << c.name;
}

TEST(HalfWidthKatakana, EveryKanaHasAFullWidthCodeAndTheOutputIs7Bit) {
  std::string all;
  for (int c = 0xA1; c <= 0xDF; ++c) all += static_cast<char>(c);
  std::string out = Iso(all);
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
  // One code per kana except where a mark joined the letter before it:
  // only 0xDD (n) + 0xDE and 0xDE + 0xDF stand next to each other here,
  // and neither joins.
  EXPECT_EQ(out.size(), 3 + 2 * 63 + 3u);
  for (size_t i = 3; i + 3 < out.size(); i += 2) {
    unsigned code = static_cast<unsigned char>(out[i]) * 256u + static_cast<unsigned char>(out[i + 1]);
    EXPECT_TRUE((code >= 0x2121 && code <= 0x217E) || (code >= 0x2521 && code <= 0x2576))
        << std::hex << code;
  }
}

TEST(MailLines, LongLinesAreBrokenBetweenCharactersWithBalancedEscapes) {
  // 600 double-byte characters: 1200 JIS bytes and two escapes.
  std::string source;
  for (int i = 0; i < 600; ++i) source += "あ";
  source += "\r\n" + std::string(2500, 'x') + "\r\nend";
  std::string out = LimitLineLength(Iso(source), 998);
  size_t start = 0;
  int lines = 0;
  while (start <= out.size()) {
    size_t end = out.find("\r\n", start);
    std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    ++lines;
    EXPECT_LE(line.size(), 998u) << lines;
    // Each line opens and closes its own runs.
    size_t open = 0, close = 0;
    for (size_t at = 0; (at = line.find(J, at)) != std::string::npos; at += 3) ++open;
    for (size_t at = 0; (at = line.find(A, at)) != std::string::npos; at += 3) ++close;
    EXPECT_EQ(open, close) << lines;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(lines, 2 + 3 + 1);
  // Nothing lost: without the breaks and the escapes they added, the text
  // is the converted source.
  std::string joined = out;
  for (const std::string& seam : {A + "\r\n" + J, std::string("\r\n")}) {
    for (size_t at; (at = joined.find(seam)) != std::string::npos;) joined.erase(at, seam.size());
  }
  std::string plain = Iso(source);
  for (size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.erase(at, 2);
  EXPECT_EQ(joined, plain);
  // A line that fits is left alone.
  EXPECT_EQ(LimitLineLength(Iso("あいう\r\nabc"), 998), Iso("あいう\r\nabc"));
}

TEST(MailHeader, DateCarriesTheLocalTimeAndItsOffset) {
  struct Case {
    MailClock clock;
    const char* expected;
  } cases[] = {
      {{{2026, 12, 16, 21, 33, 0}, {2026, 12, 16, 12, 33, 0}}, "Wed, 16 Dec 2026 21:33:00 +0900"},
      {{{2026, 1, 1, 0, 30, 5}, {2025, 12, 31, 15, 30, 5}}, "Thu, 1 Jan 2026 00:30:05 +0900"},
      {{{2024, 2, 29, 7, 0, 0}, {2024, 2, 29, 12, 0, 0}}, "Thu, 29 Feb 2024 07:00:00 -0500"},
      {{{2024, 3, 10, 12, 0, 0}, {2024, 3, 10, 6, 30, 0}}, "Sun, 10 Mar 2024 12:00:00 +0530"},
      {{{2007, 3, 5, 9, 5, 3}, {2007, 3, 5, 9, 5, 3}}, "Mon, 5 Mar 2007 09:05:03 +0000"},
      // The two readings straddled a second.
      {{{2026, 12, 16, 21, 33, 1}, {2026, 12, 16, 12, 33, 0}}, "Wed, 16 Dec 2026 21:33:01 +0900"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMailDate(c.clock), c.expected);
}

TEST(MailHeader, MessageIdsAreBracketedAndDifferBySerial) {
  MailStamp utc{2026, 12, 16, 12, 33, 0};
  EXPECT_EQ(FormatMessageId(utc, 4242, 7, "host.example.test"),
            "<20261216123300.4242.7.Kestrelon@host.example.test>");
  EXPECT_NE(FormatMessageId(utc, 4242, 7, "h.x"), FormatMessageId(utc, 4242, 8, "h.x"));
  EXPECT_NE(FormatMessageId(utc, 4242, 7, "h.x"), FormatMessageId(utc, 4243, 7, "h.x"));
}

TEST(MailHeader, SubjectAsEncodedWordsThatEachStandAlone) {
  const std::string subjects[] = {
      "障害通知",
      "【障害】監視ホスト 10.0.0.1 からの応答がありません。至急確認してください。" +
          std::string("\xb6\xde\xca\xdf"),
      std::string(200, 'x') + "あ",
      "ｻｰﾊﾞ停止 ｶﾞｲﾄﾞ",
      std::string("A=?B?= plain"),
  };
  for (const std::string& subject : subjects) {
    std::string field = FormatSubjectField(subject.c_str());
    ASSERT_EQ(field.compare(0, 9, "Subject: "), 0);
    ASSERT_EQ(field.substr(field.size() - 2), "\r\n");
    std::string decoded;
    size_t start = 9;
    bool first = true;
    while (start < field.size()) {
      size_t end = field.find("\r\n", start);
      std::string line = field.substr(first ? 0 : start, end - (first ? 0 : start));
      EXPECT_LE(line.size(), 78u) << subject;
      std::string word = field.substr(start, end - start);
      if (!first) {
        ASSERT_EQ(word[0], ' ');
        word.erase(0, 1);
      }
      EXPECT_LE(word.size(), 75u);
      std::string text = WordText(word);
      ASSERT_FALSE(text.empty()) << word;
      // Balanced: the word's text ends in ASCII.
      size_t lastOpen = text.rfind(J);
      if (lastOpen != std::string::npos) EXPECT_GT(text.rfind(A), lastOpen) << word;
      decoded += text;
      first = false;
      start = end + 2;
    }
    // Joined, the words give the converted subject, with runs split only
    // where a word ends.
    std::string whole = Iso(subject);
    std::string seamless = decoded;
    for (size_t at; (at = seamless.find(A + J)) != std::string::npos;) seamless.erase(at, 6);
    EXPECT_EQ(seamless, whole) << subject;
  }
}

TEST(MailHeader, ShortAsciiSubjectGoesAsItIs) {
  EXPECT_EQ(FormatSubjectField("Host down"), "Subject: Host down\r\n");
  EXPECT_EQ(FormatSubjectField(std::string(69, 'a').c_str()),
            "Subject: " + std::string(69, 'a') + "\r\n");
  // Too long for one line: encoded, so that it can be folded anywhere.
  EXPECT_EQ(FormatSubjectField(std::string(70, 'a').c_str()).find("Subject: =?ISO-2022-JP?B?"), 0u);
}

TEST(MailHeader, HeaderBlockInOrderWithMimeFields) {
  MailHeader header{"kestrelon@example.test", "a@example.test,b@example.test", "Host down",
                    "Wed, 16 Dec 2026 21:33:00 +0900", "<1.2.3.Kestrelon@h.example.test>"};
  EXPECT_EQ(FormatMailHeader(header),
            "From: kestrelon@example.test\r\n"
            "To: a@example.test,b@example.test\r\n"
            "Subject: Host down\r\n"
            "Date: Wed, 16 Dec 2026 21:33:00 +0900\r\n"
            "Message-ID: <1.2.3.Kestrelon@h.example.test>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n");
  // Three long addresses: the To field is folded after commas.
  std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  std::string list = a + "@x," + b + "@x," + c + "@x";
  header.To = list.c_str();
  std::string block = FormatMailHeader(header);
  EXPECT_NE(block.find("To: " + a + "@x,\r\n " + b + "@x,\r\n " + c + "@x\r\n"),
            std::string::npos);
}

TEST(MailHeader, EnvelopeAddressTakesTheMailbox) {
  EXPECT_EQ(EnvelopeAddress("a@example.test"), "a@example.test");
  EXPECT_EQ(EnvelopeAddress("  a@example.test "), "a@example.test");
  EXPECT_EQ(EnvelopeAddress("Kestrelon <k@example.test>"), "k@example.test");
  EXPECT_EQ(EnvelopeAddress(""), "");
}

TEST(MailBody, SevenBitWithAFinalLineBreak) {
  EXPECT_EQ(FormatMailBody("gw \xb6\xde\xb2\xc4\xde\r\n"),
            "gw " + J + "\x25\x2c\x25\x24\x25\x49" + A + "\r\n");
  EXPECT_EQ(FormatMailBody("no break at the end"), "no break at the end\r\n");
  EXPECT_EQ(FormatMailBody(""), "");
}

TEST(MailAuth, Md5AndHmacMd5KnownAnswers) {
  // RFC 1321 test suite.
  EXPECT_EQ(ToHex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ToHex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ToHex(Md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
            "57edf4a22be3c955ac49da2e2107b67a");
  // RFC 2104 (and RFC 2202) vectors, a key longer than a block included.
  EXPECT_EQ(ToHex(HmacMd5(std::string(16, '\x0b'), "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_EQ(ToHex(HmacMd5("Jefe", "what do ya want for nothing?")),
            "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(ToHex(HmacMd5(std::string(16, '\xaa'), std::string(50, '\xdd'))),
            "56be34521d144c88dbb8c733f0e8b3f6");
  EXPECT_EQ(ToHex(HmacMd5(std::string(80, '\xaa'),
                          "Test Using Larger Than Block-Size Key - Hash Key First")),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(MailAuth, CramMd5AndPlainResponses) {
  // RFC 2195's example exchange.
  std::string response;
  ASSERT_TRUE(CramMd5Response("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", "tim",
                              "tanstaaftanstaaf", response));
  EXPECT_EQ(response, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  EXPECT_FALSE(CramMd5Response("not*base64", "tim", "x", response));
  // RFC 4616: NUL user NUL password.
  EXPECT_EQ(AuthPlainResponse("tim", "tanstaaftanstaaf"), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
  std::string data;
  for (const std::string& s : {std::string(""), std::string("a"), std::string("ab"),
                               std::string("abc"), std::string("\0\xff\x10", 3)}) {
    ASSERT_TRUE(Base64Decode(Base64Encode(s), data));
    EXPECT_EQ(data, s);
  }
}

namespace {

// The display names of a field, decoded as a strict reader does: every
// encoded-word's Base64 back to ISO-2022-JP, adjacent words joined.
std::string DecodedWords(const std::string& field) {
  std::string out;
  size_t at = 0;
  while ((at = field.find("=?ISO-2022-JP?B?", at)) != std::string::npos) {
    at += 16;
    size_t end = field.find("?=", at);
    std::string iso;
    EXPECT_TRUE(Base64Decode(field.substr(at, end - at), iso));
    out += iso;
    at = end + 2;
  }
  return out;
}

}  // namespace

// A Japanese display name in From or a recipient travels as encoded-words
// before its address; the header stays 7-bit with lines of at most 78
// octets, and each word converts back to the name.
TEST(MailHeader, ADisplayNameTravelsAsEncodedWords) {
  const std::string longName = "監視サーバ" + std::string("髙﨑①㈱") + "の通知担当者の長い名前です";
  MailHeader header{"\"監視 太郎\" <kestrelon@example.jp>", "",
                    "障害", "Wed, 16 Dec 2026 21:33:00 +0900", "<1.2.3.Kestrelon@h.example.test>"};
  std::string to = "admin@example.jp," + longName + " <ops@example.jp>";
  header.To = to.c_str();
  std::string block = FormatMailHeader(header);
  for (unsigned char c : block) ASSERT_LT(c, 0x80u) << block;
  size_t lineStart = 0;
  for (size_t at; (at = block.find("\r\n", lineStart)) != std::string::npos; lineStart = at + 2)
    EXPECT_LE(at - lineStart, kHeaderLineMax) << block.substr(lineStart, at - lineStart);

  std::string from = block.substr(0, block.find("\r\nTo: ") + 2);
  EXPECT_EQ(from.find("From: =?ISO-2022-JP?B?"), 0u) << from;
  EXPECT_EQ(from.substr(from.size() - 25), " <kestrelon@example.jp>\r\n") << from;
  std::string expected;
  ConvertToIso2022Jp("監視 太郎", expected);
  EXPECT_EQ(DecodedWords(from), expected);

  size_t toAt = block.find("\r\nTo: ") + 2;
  std::string toField = block.substr(toAt, block.find("\r\nSubject: ") + 2 - toAt);
  EXPECT_EQ(toField.find("To: admin@example.jp,\r\n =?ISO-2022-JP?B?"), 0u) << toField;
  EXPECT_EQ(toField.substr(toField.size() - 19), " <ops@example.jp>\r\n") << toField;
  // Joined, the words hold the whole name; the Windows extensions (髙﨑,
  // ①㈱) come back whole, not as the geta mark.
  std::string joined = DecodedWords(toField), name;
  ConvertToIso2022Jp(longName.c_str(), name);
  std::string plain;  // the words' texts without their own escapes
  for (size_t i = 0; i < joined.size();) {
    if (joined.compare(i, 3, "\x1b$B") == 0 || joined.compare(i, 3, "\x1b(B") == 0) {
      i += 3;
      continue;
    }
    plain += joined[i++];
  }
  std::string nameCodes;
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 3, "\x1b$B") == 0 || name.compare(i, 3, "\x1b(B") == 0) {
      i += 3;
      continue;
    }
    nameCodes += name[i++];
  }
  EXPECT_EQ(plain, nameCodes);
  EXPECT_EQ(nameCodes.find("\x22\x2e"), std::string::npos) << "a geta mark";
  // Plain ASCII names and addresses stay as they were.
  header.From = "Kestrelon <k@example.jp>";
  header.To = "a@example.jp";
  EXPECT_EQ(FormatMailHeader(header).find("From: Kestrelon <k@example.jp>\r\nTo: a@example.jp\r\n"), 0u);
}
