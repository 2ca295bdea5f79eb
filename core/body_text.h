// How a body file's bytes are encoded. The dialogs write code page 932,
// but an administrator may edit a body file in Notepad, which saves UTF-8
// (with or without a byte-order mark) since Windows 10 1903, and UTF-16
// when asked for "Unicode". No Windows calls here; the conversion itself
// is the settings store's.
#pragma once

#include <cstddef>

namespace kestrelon {

enum class BodyEncoding {
  Cp932,    // as the dialogs write it, and any text that is not UTF-8
  Utf8,     // no byte-order mark: told by strict UTF-8 validity
  Utf8Bom,  // EF BB BF first
  Utf16Le,  // FF FE first
};

// The rule: a byte-order mark decides; without one, a text is UTF-8 when it
// holds at least one byte above 0x7F and is valid UTF-8 throughout (no
// overlong forms, no surrogates, nothing above U+10FFFF). Japanese text in
// code page 932 practically never passes that test: its double-byte
// characters put a byte of 0x40-0x7E or a lead byte where UTF-8 needs a
// continuation byte within a character or two. Pure ASCII reads the same
// either way and stays code page 932. cut says the bytes are the head of a
// longer file, so that a character cut at the end does not count against
// UTF-8.
BodyEncoding ClassifyBodyText(const unsigned char* bytes, size_t length, bool cut);

// Bytes of the byte-order mark the encoding begins with.
size_t ByteOrderMarkLength(BodyEncoding encoding);

// True when bytes[0..length) is strictly valid UTF-8; with cut, a sequence
// that the end breaks off is allowed.
bool IsStrictUtf8(const unsigned char* bytes, size_t length, bool cut);

}  // namespace kestrelon
