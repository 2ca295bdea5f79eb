// The chain parameters with their time limit for revocation lookups.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "notify/tls_channel.h"

// SCH_CREDENTIALS and TLS_PARAMETERS (which names protocols to disable).
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <cstdio>
#include <cstring>

namespace kestrelon {

namespace {

// The handshake never needs more than a server's certificate chain; a
// peer that sends more without finishing is not a TLS server.
constexpr size_t kHandshakeMax = 256 * 1024;
constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                           ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION;

std::string WithCode(const char* text, unsigned long code) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s (0x%08lX)", text, code);
  return buffer;
}

// Frees what Schannel allocated into an output buffer, on every path.
struct OutputToken {
  SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc desc{SECBUFFER_VERSION, 1, &buffer};
  ~OutputToken() {
    if (buffer.pvBuffer != nullptr) FreeContextBuffer(buffer.pvBuffer);
  }
};

}  // namespace

std::string CertificateFailureText(DWORD chainStatus, DWORD policyError,
                                   const char* serverName) {
  // The most basic fault first: a forged or revoked certificate says more
  // than its dates, and an unknown issuer more than the name in it.
  if (chainStatus != 0) {
    if (chainStatus & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC))
      return "証明書の署名が正しくありません";
    if (chainStatus & CERT_TRUST_IS_REVOKED) return "証明書は失効しています";
    if (chainStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) return "証明書の発行元が信頼されていません";
    if (chainStatus & CERT_TRUST_IS_PARTIAL_CHAIN)
      return "証明書チェーンが不完全です (中間証明書がないか、発行元が不明です)";
    if (chainStatus & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED))
      return "証明書の有効期限が切れています (または有効期間の前です)";
    if (chainStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
      return "サーバ認証に使えない証明書です";
    return WithCode("証明書を検証できません", chainStatus);
  }
  switch (policyError) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "証明書の発行元が信頼されていません";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "証明書の有効期限が切れています (または有効期間の前です)";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return std::string("証明書の名前がサーバ名 ") + serverName + " と一致しません";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "証明書チェーンが不完全です (中間証明書がないか、発行元が不明です)";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "証明書は失効しています";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "サーバ認証に使えない証明書です";
    default:
      return WithCode("証明書を検証できません", policyError);
  }
}

TlsChannel::TlsChannel(MailConnection& transport) : transport_(transport) {
  SecInvalidateHandle(&credentials_);
  SecInvalidateHandle(&context_);
}

TlsChannel::~TlsChannel() {
  if (haveContext_) DeleteSecurityContext(&context_);
  if (haveCredentials_) FreeCredentialsHandle(&credentials_);
}

bool TlsChannel::SendToken(SecBuffer& token) {
  if (token.cbBuffer == 0 || token.pvBuffer == nullptr) return true;
  return transport_.Send(static_cast<const char*>(token.pvBuffer), token.cbBuffer) ==
         static_cast<int>(token.cbBuffer);
}

int TlsChannel::ReadMore() {
  size_t have = incoming_.size();
  size_t room = sizes_.cbMaximumMessage != 0
                    ? sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer
                    : 16 * 1024 + 2048;
  if (room < 4096) room = 4096;
  incoming_.resize(have + room);
  int got = transport_.Receive(incoming_.data() + have, room);
  incoming_.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
  return got;
}

bool TlsChannel::Start(const char* serverName, std::string& reason) {
  started_ = false;
  ended_ = false;
  // After a failed start nothing more goes out, not even our close.
  if (!Open(serverName, reason)) ended_ = true;
  return started_;
}

unsigned TlsChannel::RevocationTimeLimit = 10000;

namespace {
// SECURITY_FLAG_IGNORE_REVOCATION of the SSL policy's fdwChecks.
constexpr DWORD kIgnoreRevocation = 0x00000080;
}  // namespace

bool TlsChannel::Open(const char* serverName, std::string& reason) {
  int wide = MultiByteToWideChar(CP_ACP, 0, serverName, -1, nullptr, 0);
  serverName_.assign(wide > 0 ? static_cast<size_t>(wide) : 1, L'\0');
  if (wide > 0) MultiByteToWideChar(CP_ACP, 0, serverName, -1, &serverName_[0], wide);
  serverName_.resize(serverName_.size() - 1);
  targetName_ = serverName;

  // TLS 1.3 and 1.2 where the system takes SCH_CREDENTIALS (Windows 10
  // 1809 and later): every older version disabled, so that a server that
  // offers only TLS 1.3 is reached. Where it does not, TLS 1.2 exactly, as
  // Windows 7 has it when asked; the older versions are no longer safe.
  // The check of the certificate is ours (SCH_CRED_MANUAL_CRED_VALIDATION).
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  SECURITY_STATUS status = AcquireCredentialsHandleA(
      nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr,
      nullptr, &credentials_, &expiry);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    cred.dwFlags = flags;
    status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                       SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
                                       &credentials_, &expiry);
  }
  if (status != SEC_E_OK) {
    reason = WithCode("TLS を利用できません", static_cast<unsigned long>(status));
    return false;
  }
  haveCredentials_ = true;

  // The first call has no input: it makes the ClientHello.
  OutputToken hello;
  ULONG attributes = 0;
  status = InitializeSecurityContextA(&credentials_, nullptr, &targetName_[0], kRequest, 0, 0,
                                      nullptr, 0, &context_, &hello.desc, &attributes, &expiry);
  if (status != SEC_I_CONTINUE_NEEDED) {
    reason = WithCode("TLS のハンドシェイクに失敗しました", static_cast<unsigned long>(status));
    return false;
  }
  haveContext_ = true;
  if (!SendToken(hello.buffer)) {
    reason = "TLS のハンドシェイク中に通信が途切れました";
    return false;
  }
  incoming_.clear();
  // The handshake is one exchange: the server's flights come within the
  // time limit of one reply.
  transport_.BeginReply(false);
  if (Handshake(true, reason) != Step::Done) return false;

  if (QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
    reason = "TLS のハンドシェイクに失敗しました";
    return false;
  }
  if (!CheckCertificate(reason)) {
    // The server learns that we end it; nothing of ours was sent.
    Shutdown();
    return false;
  }
  started_ = true;
  return true;
}

// Feeds the server's handshake records to Schannel until it is done. Bytes
// that came after the handshake (the server's first record, often in the
// same read) stay in incoming_ for Receive.
TlsChannel::Step TlsChannel::Handshake(bool readFirst, std::string& reason) {
  bool read = readFirst;
  bool askedForCertificate = false;
  for (;;) {
    if (read) {
      if (incoming_.size() >= kHandshakeMax) {
        reason = "TLS のハンドシェイクに失敗しました (サーバの応答が大きすぎます)";
        return Step::Failed;
      }
      int got = ReadMore();
      if (got == 0) {
        reason = "TLS のハンドシェイク中にサーバが接続を閉じました";
        return Step::Closed;
      }
      if (got < 0) {
        reason = "TLS のハンドシェイク中に通信が途切れました";
        return Step::Failed;
      }
      // A server that answers in the clear (a plain port given as TLS)
      // would otherwise be waited for until the time limit: its text reads
      // as the header of a long record. A handshake record is type 22, an
      // alert 21, a cipher change 20.
      unsigned char type = static_cast<unsigned char>(incoming_[0]);
      if (!started_ && (type < 20 || type > 22)) {
        reason = "サーバが TLS で応答しません (TLS を使わないポートの可能性があります)";
        return Step::Failed;
      }
    }
    size_t given = incoming_.size();
    SecBuffer in[2] = {
        {static_cast<ULONG>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    OutputToken out;
    ULONG attributes = 0;
    TimeStamp expiry;
    SECURITY_STATUS status =
        InitializeSecurityContextA(&credentials_, &context_, &targetName_[0], kRequest, 0, 0,
                                   &inDesc, 0, nullptr, &out.desc, &attributes, &expiry);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      read = true;
      continue;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asks for a client certificate: the same input again
      // goes on without one. A server that insists is refused.
      if (askedForCertificate) {
        reason = "サーバがクライアント証明書を求めています";
        return Step::Failed;
      }
      askedForCertificate = true;
      read = false;
      continue;
    }
    // A failure may come with an alert for the server (extended error).
    bool sent = SendToken(out.buffer);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      reason = WithCode("TLS のハンドシェイクに失敗しました", static_cast<unsigned long>(status));
      return Step::Failed;
    }
    if (!sent) {
      reason = "TLS のハンドシェイク中に通信が途切れました";
      return Step::Failed;
    }
    // What Schannel did not use is the start of the next record.
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 &&
        in[1].cbBuffer <= incoming_.size()) {
      incoming_.erase(incoming_.begin(),
                      incoming_.end() - static_cast<std::ptrdiff_t>(in[1].cbBuffer));
    } else {
      incoming_.clear();
    }
    if (status == SEC_E_OK) return Step::Done;
    // Left-over bytes are the next records: handled before reading more,
    // unless Schannel took none of them and said nothing (it then waits
    // for more, and calling it again would go round for ever).
    read = incoming_.empty() || (incoming_.size() == given && out.buffer.cbBuffer == 0);
  }
}

bool TlsChannel::CheckCertificate(std::string& reason) {
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
          SEC_E_OK ||
      certificate == nullptr) {
    reason = "サーバが証明書を送りませんでした";
    return false;
  }
  // The intermediate certificates the server sent are in the certificate's
  // own store; the chain is built for server authentication.
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // Revocation of every certificate but the root, within one time limit
  // for all its lookups together.
  para.dwUrlRetrievalTimeout = RevocationTimeLimit;
  const DWORD chainFlags =
      CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
  // A revocation status that could not be learnt lets the mail go, as
  // common mail clients do: with a note when the revocation server could
  // not be reached, silently when the certificate names none.
  const DWORD unknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  note_.clear();
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool ok = false;
  DWORD status = 0;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para,
                               chainFlags, nullptr, &chain)) {
    reason = WithCode("証明書を検証できません", GetLastError());
  } else if (((status = chain->TrustStatus.dwErrorStatus) & CERT_TRUST_IS_REVOKED) != 0) {
    reason = "サーバの証明書は失効しています (発行元が取り消しました)";
  } else if ((status & ~unknown) != 0) {
    // Wine's SSL policy passes a chain that stops short of a root; any
    // error in the chain refuses it.
    reason = CertificateFailureText(status & ~unknown, 0, targetName_.c_str());
  } else {
    if ((status & CERT_TRUST_IS_OFFLINE_REVOCATION) != 0)
      note_ = "証明書の失効を確認できませんでした (失効確認サーバに接続できません)";
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    // Revocation is settled above from the chain; the policy judges the
    // rest (Wine's reads this flag, Windows' the policy flags below).
    ssl.fdwChecks = kIgnoreRevocation;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = &serverName_[0];
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result)) {
      reason = WithCode("証明書を検証できません", GetLastError());
    } else if (result.dwError == static_cast<DWORD>(CERT_E_REVOCATION_FAILURE) ||
               result.dwError == static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE) ||
               result.dwError == static_cast<DWORD>(CRYPT_E_NO_REVOCATION_CHECK)) {
      // A revocation status that could not be learnt, as above.
      if (result.dwError == static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE) && note_.empty())
        note_ = "証明書の失効を確認できませんでした (失効確認サーバに接続できません)";
      ok = true;
    } else if (result.dwError != 0) {
      reason = CertificateFailureText(0, result.dwError, targetName_.c_str());
    } else {
      ok = true;
    }
  }
  if (chain != nullptr) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(certificate);
  return ok;
}

int TlsChannel::Send(const char* data, size_t size) {
  if (!started_ || ended_) return -1;
  std::vector<char> record(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
  size_t done = 0;
  while (done < size) {
    ULONG chunk = static_cast<ULONG>(size - done < sizes_.cbMaximumMessage
                                         ? size - done
                                         : sizes_.cbMaximumMessage);
    std::memcpy(record.data() + sizes_.cbHeader, data + done, chunk);
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {chunk, SECBUFFER_DATA, record.data() + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return -1;
    size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (transport_.Send(record.data(), total) != static_cast<int>(total)) return -1;
    done += chunk;
  }
  return static_cast<int>(size);
}

int TlsChannel::Receive(char* buffer, size_t size) {
  if (!started_) return -1;
  for (;;) {
    if (plainOffset_ < plain_.size()) {
      size_t n = plain_.size() - plainOffset_ < size ? plain_.size() - plainOffset_ : size;
      std::memcpy(buffer, plain_.data() + plainOffset_, n);
      plainOffset_ += n;
      if (plainOffset_ == plain_.size()) {
        plain_.clear();
        plainOffset_ = 0;
      }
      return static_cast<int>(n);
    }
    if (ended_) return 0;
    if (incoming_.empty()) {
      int got = ReadMore();
      if (got <= 0) return got;
    }
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      int got = ReadMore();
      if (got <= 0) return got;  // a record cut off by the close counts as the close
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
      return -1;
    // Decrypted in place: take the data out before the buffer moves.
    std::vector<char> extra;
    for (SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
        plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      // The bytes after the record, untouched at the end of the input
      // (not every implementation points at them).
      if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= incoming_.size())
        extra.assign(incoming_.end() - static_cast<std::ptrdiff_t>(b.cbBuffer), incoming_.end());
    }
    incoming_.swap(extra);
    if (status == SEC_I_CONTEXT_EXPIRED) {
      ended_ = true;  // the server's close_notify
    } else if (status == SEC_I_RENEGOTIATE) {
      // The server asks for a new handshake: Schannel answers first, with
      // what came after the request as its input. A new certificate is
      // checked like the first.
      std::string reason;
      if (Handshake(false, reason) != Step::Done || !CheckCertificate(reason)) {
        ended_ = true;
        return -1;
      }
    }
  }
}

void TlsChannel::Shutdown() {
  if (!haveContext_ || ended_) return;
  ended_ = true;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  if (ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return;
  OutputToken alert;
  ULONG attributes = 0;
  TimeStamp expiry;
  SECURITY_STATUS status =
      InitializeSecurityContextA(&credentials_, &context_, &targetName_[0], kRequest, 0, 0,
                                 nullptr, 0, nullptr, &alert.desc, &attributes, &expiry);
  if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) SendToken(alert.buffer);
}

int TlsConnection::Send(const char* data, size_t size) {
  if (failed_) return -1;
  return secure_ ? channel_.Send(data, size) : raw_.Send(data, size);
}

int TlsConnection::Receive(char* buffer, size_t size) {
  if (failed_) return -1;
  return secure_ ? channel_.Receive(buffer, size) : raw_.Receive(buffer, size);
}

bool TlsConnection::StartTls(const char* serverName, std::string& reason) {
  if (secure_ || failed_) {
    reason = "TLS は開始済みです";
    return false;
  }
  if (channel_.Start(serverName, reason)) {
    secure_ = true;
  } else {
    failed_ = true;
  }
  return secure_;
}

}  // namespace kestrelon
