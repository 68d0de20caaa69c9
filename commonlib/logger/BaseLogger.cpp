/*
 * Assembles one text line from the parts the options select and hands it to the derived sink's
 * Write. Both public entry points meet in BuildAndWrite and differ only in whether a source name
 * is passed. The options are shared state: SetOptions swaps them under the same lock that covers
 * building and writing, so a line is built from one set of options throughout.
 */
#include "commonlib/logger/BaseLogger.h"

#include "platform/CurrentProcess.h"
#include "platform/Time.h"

namespace {

const char16_t* LevelTag(int32_t level) {
    switch (level) {
        case LOG_INFO:
            return u"INFO";
        case LOG_WARN:
            return u"WARN";
        case LOG_ERROR:
            return u"ERRO";
        default:
            // Any other level yields a line without a level tag rather than a refused line.
            return nullptr;
    }
}

}  // namespace

BaseLogger::BaseLogger() : m_options(std::make_unique<LogOptions>()) {}

BaseLogger::~BaseLogger() = default;

void BaseLogger::SetOptions(std::unique_ptr<LogOptions> options) {
    CAutoLock lock(m_lock);
    m_options = std::move(options);
}

void BaseLogger::LogArgs(int32_t level, std::u16string_view format,
                         std::span<const FormatArg> args) {
    BuildAndWrite(level, nullptr, 0, format, args);
}

void BaseLogger::LogWithSourceArgs(int32_t level, int32_t line, std::u16string_view sourceFile,
                                   std::u16string_view format, std::span<const FormatArg> args) {
    std::u16string source(sourceFile);
    BuildAndWrite(level, &source, line, format, args);
}

void BaseLogger::BuildAndWrite(int32_t level, const std::u16string* source, int32_t line,
                               std::u16string_view format, std::span<const FormatArg> args) {
    CAutoLock lock(m_lock);
    // Asked before any formatting, so a disabled sink costs little. The sinks' IsEnabled includes
    // HasOptions, which is what keeps m_options from being dereferenced below when SetOptions was
    // given null.
    if (!IsEnabled()) {
        return;
    }
    std::u16string text;
    if (const char16_t* tag = LevelTag(level)) {
        text += FormatWide(u"[%4s]", tag);
    }
    if (m_options->parts & LogOptions::kTime) {
        platform::LocalTime t = platform::GetLocalTime();
        // 5 March 2021, 09:07:03 gives [2021-03-05 09:07:03].
        std::u16string stamp = FormatWide(u"[%d-%02d-%02d %02d:%02d:%02d]", t.year, t.month, t.day,
                                          t.hour, t.minute, t.second);
        text += FormatWide(u"%s[tick:%u]", stamp, platform::GetTickCount());
    }
    if (m_options->parts & LogOptions::kProcessId) {
        text += FormatWide(u"[pid:%d]", platform::GetCurrentProcessId());
    }
    if (m_options->parts & LogOptions::kThreadId) {
        text += FormatWide(u"[tid:%d]", platform::GetCurrentThreadId());
    }
    if (source) {
        text += FormatWide(u"[%s:%d]", *source, line);
    }
    text += FormatWideArgs(format, args);
    if (m_options->newline) {
        text += u"\r\n";
    }
    Write(text);
}
