// A fuzz input read as a download and a schedule of server faults: the file's size, how fast
// the engine's clock runs against real time, and for each of three sources the faults of its
// next requests, one per request, in order. Read front to back, so a seed can be written by
// hand (fuzz/README.md has the layout); past the end of the input every value is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/download/peer/DownloadPeer.h"
#include "tools/testserver/TestHttpServer.h"

namespace fuzzschedule {

constexpr int kSources = 3;
constexpr int kMaxFaults = 16;  // bounds the real time one input takes

struct Schedule {
    int64_t fileSize = 0;
    uint32_t speedUp = 1;                     // engine milliseconds per real millisecond
    std::vector<FaultSpec> faults[kSources];  // a source's requests, first to last
    bool empty() const { return faults[0].empty() && faults[1].empty() && faults[2].empty(); }
};

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Sizes around the engine's block: one byte, less than a block, exactly one, one byte more,
// and runs of several blocks that end short of a boundary.
constexpr int64_t kBlock = kDownloadBlockBytes;
constexpr int64_t kFileSizes[] = {1, 65536, kBlock, kBlock + 1, 2 * kBlock + 4321, 3 * kBlock - 1};
constexpr uint32_t kSpeedUps[] = {4, 16, 64};

// One trait of a response: a kind byte and a 16-bit parameter p. Offsets into the body are p
// scaled to the file, so every input names a place inside it.
inline void AddTrait(FaultSpec& fault, uint8_t kind, uint16_t p, int64_t fileSize,
                     const std::vector<std::string>& locations) {
    const int64_t offset = static_cast<int64_t>(p) * fileSize / 65535;
    switch (kind % 15) {
        case 0:
            fault.delayMs = p % 301;
            break;
        case 1:  // long enough, at the higher speed-ups, for the inactivity time-out
            fault.stallAfter = offset;
            fault.stallMs = 5 + (p % 64) * 5;
            break;
        case 2:  // the announced Content-Length, then a clean close short of it
            fault.endAfter = offset;
            break;
        case 3:
            fault.endAfter = offset;
            fault.omitContentLength = true;
            break;
        case 4:
            fault.resetAfter = offset;
            break;
        case 5:
            fault.rangeStartShift = static_cast<int64_t>(p) - 32768;
            break;
        case 6:
            fault.rangeEndShift = -(offset + 1);
            break;
        case 7:
            fault.rangeEndShift = p + 1;
            break;
        case 8:
            fault.totalOverride = 2 * offset;
            break;
        case 9:
            fault.ignoreRange = true;
            break;
        case 10: {
            static constexpr int kRedirects[] = {301, 302, 303, 307, 308};
            fault.status = kRedirects[p % 5];
            fault.location = locations[(p / 5) % locations.size()];
            break;
        }
        case 11: {
            static constexpr int kStatuses[] = {200, 204, 206, 301, 400, 403, 404,
                                                408, 416, 429, 500, 502, 503, 504};
            fault.status = kStatuses[p % 14];
            fault.statusBody = std::string((p / 14) % 64, 'x');
            break;
        }
        case 12:
            fault.contentLengthDelta = (p % 2 ? 1 : -1) * (p / 2 % 100000 + 1);
            break;
        case 13:
            fault.bytesPerSecond = 4000000 + static_cast<int64_t>(p) * 700;
            break;
        default:
            fault.closeAfter = true;
            break;
    }
}

// Layout: [size choice] [speed-up choice], then records until the input or kMaxFaults ends:
// [h] with source h % 3 and 1 + (h / 3) % 2 traits, each [kind] [p low] [p high].
// locations: where a redirect may point (the sources and places that fail).
inline Schedule ReadSchedule(const uint8_t* data, size_t size,
                             const std::vector<std::string>& locations) {
    InputReader input(data, size);
    Schedule schedule;
    schedule.fileSize = kFileSizes[input.Byte() % std::size(kFileSizes)];
    schedule.speedUp = kSpeedUps[input.Byte() % std::size(kSpeedUps)];
    for (int n = 0; n < kMaxFaults && !input.empty(); ++n) {
        const uint8_t head = input.Byte();
        FaultSpec fault;
        for (int trait = 0; trait < 1 + (head / kSources) % 2; ++trait) {
            const uint8_t kind = input.Byte();
            AddTrait(fault, kind, input.Word(), schedule.fileSize, locations);
        }
        schedule.faults[head % kSources].push_back(fault);
    }
    return schedule;
}

}  // namespace fuzzschedule
