// What kxget shows while it downloads: a redrawn bar on a terminal, one plain line a second
// otherwise.
#pragma once

#include <cstdint>
#include <string>

class ProgressLine {
public:
    explicit ProgressLine(bool quiet);
    void Update(int64_t total, int64_t completed, uint32_t speed);
    // Ends a bar line so the next output starts on a fresh line.
    void Finish();

    // "[#####-----]  42.0%  12.3 MB/s  ETA 0:01:05" within the given width.
    static std::string Render(int64_t total, int64_t completed, uint32_t speed, int width);

private:
    bool m_quiet;
    bool m_terminal;
    bool m_drawn = false;
};
