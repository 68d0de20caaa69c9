// The three log sinks share this base and one line format:
//   [LEVL][YYYY-mm-dd HH:MM:SS][tick:N][pid:N][tid:N][source:line]message\r\n
// Building and writing a line happen under the sink's own lock, so lines of one sink never
// interleave. Any thread may log.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commonlib/thread/Lock.h"
#include "commonlib/util/Format.h"

enum LogLevel : int32_t {
    LOG_INFO = 0,
    LOG_WARN = 1,
    LOG_ERROR = 2,
};

struct LogOptions {
    static constexpr uint32_t kTime = 0x2;
    static constexpr uint32_t kProcessId = 0x4;
    static constexpr uint32_t kThreadId = 0x8;

    uint32_t parts = 0xFFFFFFFF;
    bool newline = true;
};

class BaseLogger {
public:
    BaseLogger();
    virtual ~BaseLogger();
    BaseLogger(const BaseLogger&) = delete;
    BaseLogger& operator=(const BaseLogger&) = delete;

    template <class... Args>
    void Log(int32_t level, std::u16string_view format, const Args&... args) {
        const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
        LogArgs(level, format, std::span<const FormatArg>(packed, sizeof...(Args)));
    }

    template <class... Args>
    void LogWithSource(int32_t level, int32_t line, std::u16string_view sourceFile,
                       std::u16string_view format, const Args&... args) {
        const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
        LogWithSourceArgs(level, line, sourceFile, format,
                          std::span<const FormatArg>(packed, sizeof...(Args)));
    }

    // The text is used as the format, with no arguments.
    void Info(std::u16string_view text) { LogArgs(LOG_INFO, text, {}); }
    void Error(std::u16string_view text) { LogArgs(LOG_ERROR, text, {}); }

    void SetOptions(std::unique_ptr<LogOptions> options);

    virtual void LogArgs(int32_t level, std::u16string_view format,
                         std::span<const FormatArg> args);
    virtual void LogWithSourceArgs(int32_t level, int32_t line, std::u16string_view sourceFile,
                                   std::u16string_view format, std::span<const FormatArg> args);

protected:
    // Emits one finished line; called under the sink's lock.
    virtual void Write(std::u16string& line) = 0;
    virtual bool IsEnabled() = 0;

    bool HasOptions() const { return m_options != nullptr; }

    CLock m_lock;

private:
    void BuildAndWrite(int32_t level, const std::u16string* source, int32_t line,
                       std::u16string_view format, std::span<const FormatArg> args);

    std::unique_ptr<LogOptions> m_options;
};
