// The two install statistics events the main window reports through BigDataLog: the start
// event at the hand-off to the platform installer and the outcome event on success and on
// every failure. Building them is stateless; the window gathers the facts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commonlib/core/ProtoValue.h"

// The parameters of the start event (BigDataLog::AddInstallEvent adds the rest). A channel
// code of "0" means none: the game id is reported as the channel instead.
ProtoValue BuildInstallStartParams(std::u16string_view channelCode, int32_t gameId,
                                   const std::u16string& editionText);

struct InstallOutcomeFacts {
    bool success = false;
    bool tgIdExists = false;   // "tg.id" in the install folder
    std::u16string packageId;  // its first line; empty when it cannot be read
    int32_t gameId = 0;
    std::u16string editionText;  // from "lmupdate.ini"; empty when it cannot be read
    uint32_t elapsedMs = 0;      // since the last update start (success only)
    std::u16string mac;
    std::u16string os;  // "<name> MajorVersion <n> MinorVersion <n>"
};
// The outcome event, for AddEvent with InstallOutcomeFields.
ProtoValue BuildInstallOutcomeEvent(const InstallOutcomeFacts& facts);

// The short code name of a game from the build's table; "0" when the table lacks it.
std::u16string GameCode(int32_t gameId);
// This system's "<name> MajorVersion <n> MinorVersion <n>".
std::u16string OsText();
