// A host's silence against a probe this machine could not make: the codes
// the echo API gives, and what the monitor logs for a local fault.
#include "core/probe_outcome.h"

#include <gtest/gtest.h>

#include <cstring>

using kestrelon::FormatLocalFaultLine;
using kestrelon::LocalCause;
using kestrelon::NoAnswer;
using kestrelon::ProbeVerdict;

TEST(ProbeOutcome, EachCodeIsTheHostsSilenceOrALocalFault) {
  const struct {
    uint32_t code;
    LocalCause cause;  // None: the host's silence
    const char* what;
  } cases[] = {
      // The host's: no reply in time, or a report from the way to it.
      {11010, LocalCause::None, "IP_REQ_TIMED_OUT"},
      {11002, LocalCause::None, "IP_DEST_NET_UNREACHABLE (a router's report)"},
      {11003, LocalCause::None, "IP_DEST_HOST_UNREACHABLE"},
      {11004, LocalCause::None, "IP_DEST_PROT_UNREACHABLE"},
      {11005, LocalCause::None, "IP_DEST_PORT_UNREACHABLE"},
      {11009, LocalCause::None, "IP_PACKET_TOO_BIG"},
      {11013, LocalCause::None, "IP_TTL_EXPIRED_TRANSIT"},
      {11015, LocalCause::None, "IP_PARAM_PROBLEM"},
      {11018, LocalCause::None, "IP_BAD_DESTINATION"},
      {11040, LocalCause::None, "an IP status not listed"},
      {1214, LocalCause::None, "ERROR_INVALID_NETNAME (0.0.0.0)"},
      {1232, LocalCause::None, "ERROR_HOST_UNREACHABLE"},
      {1460, LocalCause::None, "ERROR_TIMEOUT"},
      // This machine's: nothing could go out.
      {5, LocalCause::NoRight, "ERROR_ACCESS_DENIED"},
      {10013, LocalCause::NoRight, "WSAEACCES"},
      {65, LocalCause::NoRight, "ERROR_NETWORK_ACCESS_DENIED"},
      {6, LocalCause::NoResources, "ERROR_INVALID_HANDLE: no echo handle"},
      {8, LocalCause::NoResources, "ERROR_NOT_ENOUGH_MEMORY"},
      {1450, LocalCause::NoResources, "ERROR_NO_SYSTEM_RESOURCES"},
      {11006, LocalCause::NoResources, "IP_NO_RESOURCES"},
      {1231, LocalCause::NoNetwork, "ERROR_NETWORK_UNREACHABLE"},
      {1222, LocalCause::NoNetwork, "ERROR_NO_NETWORK"},
      {10051, LocalCause::NoNetwork, "WSAENETUNREACH"},
      {11050, LocalCause::NoNetwork, "IP_GENERAL_FAILURE: no route (Wine's ENETUNREACH)"},
      {11008, LocalCause::NoNetwork, "IP_HW_ERROR"},
      {11012, LocalCause::NoNetwork, "IP_BAD_ROUTE"},
      {11001, LocalCause::Refused, "IP_BUF_TOO_SMALL"},
      {11011, LocalCause::Refused, "IP_BAD_REQ"},
      {87, LocalCause::Refused, "ERROR_INVALID_PARAMETER"},
      {0, LocalCause::Refused, "nothing written, nothing said"},
      {12345, LocalCause::Refused, "a Win32 error not listed: the request never left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kestrelon::LocalCauseOf(c.code), c.cause);
    kestrelon::ProbeOutcome outcome = NoAnswer(c.code);
    EXPECT_FALSE(outcome.Answered());
    EXPECT_EQ(outcome.Code, c.code);
    EXPECT_EQ(outcome.Cause, c.cause);
    EXPECT_EQ(outcome.Verdict,
              c.cause == LocalCause::None ? ProbeVerdict::Silent : ProbeVerdict::LocalFault);
  }
}

TEST(ProbeOutcome, TheLineNamesTheCauseAndTheCodeAndFitsItsBuffer) {
  char line[256];
  FormatLocalFaultLine(line, sizeof line, LocalCause::NoRight, 5);
  EXPECT_STREQ(line, "このコンピュータから ICMP エコー要求を送れません: 権限がありません (エラー 5)");
  FormatLocalFaultLine(line, sizeof line, LocalCause::NoNetwork, 11050);
  EXPECT_STREQ(line,
               "このコンピュータから ICMP エコー要求を送れません: ネットワークに接続できません (エラー 11050)");
  // A fault the system gave no code for says none.
  FormatLocalFaultLine(line, sizeof line, LocalCause::Refused, 0);
  EXPECT_STREQ(line, "このコンピュータから ICMP エコー要求を送れません: システムが要求を受け付けません");
  // Every cause has its own text, and none is empty.
  const LocalCause causes[] = {LocalCause::NoRight, LocalCause::NoNetwork, LocalCause::NoResources,
                               LocalCause::Refused};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GT(std::strlen(kestrelon::LocalCauseText(causes[i])), 0u);
    for (size_t j = 0; j < i; ++j)
      EXPECT_STRNE(kestrelon::LocalCauseText(causes[i]), kestrelon::LocalCauseText(causes[j]));
  }
  // A short buffer: the line's beginning, terminated, never half a
  // character (21 bytes hold ten double-byte characters and no more).
  char full[256];
  FormatLocalFaultLine(full, sizeof full, LocalCause::NoRight, 5);
  char small[22];
  std::memset(small, 'Z', sizeof small);
  FormatLocalFaultLine(small, sizeof small, LocalCause::NoRight, 5);
  EXPECT_EQ(std::strlen(small), 21u);
  EXPECT_EQ(std::strncmp(small, full, 21), 0);
  FormatLocalFaultLine(small, 20, LocalCause::NoRight, 5);
  EXPECT_EQ(std::strlen(small), 18u);
  EXPECT_EQ(std::strncmp(small, full, 18), 0);
}
