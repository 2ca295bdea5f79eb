// Which program this translation unit is built into. The variant is fixed
// at compile time: KESTRELON_TRAY is defined to 1 for Kestrelon9x.
#pragma once

#ifndef KESTRELON_TRAY
#define KESTRELON_TRAY 0
#endif

namespace kestrelon {

constexpr bool kTrayBuild = KESTRELON_TRAY != 0;

// Caption of every box the monitor raises.
constexpr const char* kBoxCaption = kTrayBuild ? "Tallowmere" : "Kestrelon";

// Host slots: ten in the service, one in the tray edition.
constexpr unsigned kHostSlots = kTrayBuild ? 1 : 10;

}  // namespace kestrelon
