// What "-a" registers besides the service itself, and "-d" removes again:
// the description shown in the services console, the recovery actions after
// a crash and the Application event log source. Kept in one place without
// Windows headers so that the installer package can take the same values.
#pragma once

namespace kestrelon {

constexpr char kServiceName[] = "Kestrelon";

// SERVICE_CONFIG_DESCRIPTION.
constexpr char kServiceDescription[] =
    "ネットワーク上のホストへ一定間隔で ICMP エコー要求を送り、"
    "応答しなくなったホストをメール、メッセージ、ボックス、ログで管理者に知らせます。";

// SERVICE_CONFIG_FAILURE_ACTIONS: after a crash the manager restarts the
// service after kRestartDelayMs, kRestartCount times; the count starts
// again after kFailureResetSeconds without a crash. A third crash within
// that period leaves it stopped, so a service that cannot run is not
// restarted for ever.
constexpr unsigned long kRestartDelayMs = 60000;
constexpr unsigned kRestartCount = 2;
constexpr unsigned long kFailureResetSeconds = 86400;

// The event source under HKEY_LOCAL_MACHINE. EventMessageFile
// (REG_EXPAND_SZ) is the installed program's full path, unquoted: the
// program carries the message table. TypesSupported (REG_DWORD) is error,
// warning and information.
constexpr char kEventSourceName[] = "Kestrelon";
constexpr char kEventSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kestrelon";
constexpr unsigned long kEventTypesSupported = 7;

}  // namespace kestrelon
