// The install statistics as the main window and the install job send them: the facts read
// from the install folder ("tg.id", "lmupdate.ini") and the start and outcome events. Any
// thread: the events are added and flushed on the main thread.
#pragma once

#include <cstdint>
#include <string>

struct InstallReportFacts {
    std::u16string installPath;
    std::u16string channelCode;  // "0": none
    int32_t gameId = 0;
    uint32_t startTick = 0;  // GetTickCount at the last update start
};

// The first line of "tg.id" in the folder; out stays as it is when the file cannot be read.
void ReadChannelCode(const std::u16string& installPath, std::u16string& out);
// The edition text of "lmupdate.ini" in the folder; out stays as it is when it cannot be read.
void ReadEditionText(const std::u16string& installPath, std::u16string& out);

void SendInstallStartEvent(const InstallReportFacts& facts);
void SendInstallOutcomeEvent(const InstallReportFacts& facts, bool success);
