// TLS for the mail client through the platform's own TLS (SSPI Schannel),
// over the mail client's raw connection, so that its time limits and its
// stop request bound every wait of the handshake and of each record.
//
// The certificate is always checked here, never left to Schannel's
// automatic check (Wine's accepts an unknown CA, a wrong name and an
// expired certificate): the chain must be built with no error at all, and
// the SSL policy must accept it for the server's name.
#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>

#include <cstddef>
#include <string>
#include <vector>

#include "notify/mail_dialogue.h"

namespace kestrelon {

// One TLS session (client side) over a transport that carries the records.
class TlsChannel {
 public:
  explicit TlsChannel(MailConnection& transport);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Handshake with serverName (also the name the certificate must carry),
  // then the certificate check. On failure reason says which, in the
  // texts of the record and the box; nothing may be sent then.
  bool Start(const char* serverName, std::string& reason);
  // As MailConnection::Send and Receive, on the decrypted stream. Receive
  // gives 0 once the server has ended the session or closed the connection.
  int Send(const char* data, size_t size);
  int Receive(char* buffer, size_t size);
  // Our own close_notify, once; the transport stays open for its owner.
  void Shutdown();

  bool Started() const { return started_; }
  // What the certificate check could not settle and let pass (the
  // revocation server could not be reached), for the record; empty when
  // nothing.
  const std::string& Note() const { return note_; }
  // Time limit of the revocation check, in milliseconds, as a whole.
  static unsigned RevocationTimeLimit;

 private:
  enum class Step { Done, Failed, Closed };
  bool Open(const char* serverName, std::string& reason);
  Step Handshake(bool readFirst, std::string& reason);
  bool SendToken(SecBuffer& token);
  bool CheckCertificate(std::string& reason);
  // Reads more records from the transport; false when it gave nothing.
  int ReadMore();

  MailConnection& transport_;
  std::wstring serverName_;
  std::string targetName_;
  CredHandle credentials_;
  CtxtHandle context_;
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  bool started_ = false;
  bool ended_ = false;  // the server ended the session, or a record failed
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> incoming_;  // received, not yet decrypted
  std::string plain_;           // decrypted, not yet handed out
  size_t plainOffset_ = 0;
  std::string note_;
};

// A connection that starts in the clear on a raw connection and carries
// TLS after StartTls: the dialogue's STARTTLS and STLS, and TLS from the
// first byte when StartTls is called before the greeting is read.
class TlsConnection : public MailConnection {
 public:
  explicit TlsConnection(MailConnection& raw) : raw_(raw), channel_(raw) {}

  int Send(const char* data, size_t size) override;
  int Receive(char* buffer, size_t size) override;
  // Starts TLS to serverName; false with the reason when the handshake or
  // the certificate check failed (the connection is of no use then).
  bool StartTls(const char* serverName, std::string& reason) override;
  void BeginReply(bool finalReply) override { raw_.BeginReply(finalReply); }
  bool Secure() const { return secure_; }
  const std::string& Note() const { return channel_.Note(); }
  // Sends close_notify when TLS is running; the raw connection stays.
  void Shutdown() { channel_.Shutdown(); }

 private:
  MailConnection& raw_;
  TlsChannel channel_;
  bool secure_ = false;
  bool failed_ = false;  // a failed StartTls: nothing more may go out
};

// The record's and box's text for a certificate that failed: from the
// chain's status bits (CERT_TRUST_*) when the chain had an error, else from
// the SSL policy's error (CERT_E_*) for serverName.
std::string CertificateFailureText(DWORD chainStatus, DWORD policyError, const char* serverName);

}  // namespace kestrelon
