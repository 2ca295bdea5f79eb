// The pieces of SMTP authentication that need no platform call: Base64,
// MD5 and HMAC-MD5 for CRAM-MD5, and the responses of the PLAIN, LOGIN and
// CRAM-MD5 mechanisms. Built natively as well, for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrelon {

std::string Base64Encode(const std::string& data);
// Decodes standard Base64 (blanks and line breaks skipped). False for any
// other character or a length that does not fit.
bool Base64Decode(const std::string& text, std::string& data);

// MD5 digest (16 bytes) of data.
std::string Md5(const std::string& data);
// HMAC-MD5 of message under key (16 bytes).
std::string HmacMd5(const std::string& key, const std::string& message);
// Lower-case hex of bytes.
std::string ToHex(const std::string& bytes);

// The Base64 initial response of AUTH PLAIN: NUL user NUL password.
std::string AuthPlainResponse(const std::string& user, const std::string& password);
// The Base64 answer to a CRAM-MD5 challenge (given Base64, as the server
// sends it): user, blank, hex HMAC-MD5 of the challenge under the password.
// False when the challenge is not Base64.
bool CramMd5Response(const std::string& challenge64, const std::string& user,
                     const std::string& password, std::string& response);

// Overwrites a string that held a secret before it is freed.
void Wipe(std::string& secret);

}  // namespace kestrelon
