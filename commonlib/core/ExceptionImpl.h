// The system's exception base. Only ProtoValue misuse and CFileEx file errors throw; the
// catcher logs the exception with Report(). Thrown by value, caught by the concrete class.
#pragma once

#include <cstdint>
#include <string>

class IException {
public:
    IException(int32_t code, std::u16string errMsg, std::u16string file, int32_t line)
        : m_code(code), m_errMsg(std::move(errMsg)), m_file(std::move(file)), m_line(line) {}
    virtual ~IException() = default;

    // "[Exception]%s(%d): code:%d errMsg:%s" with file, line, code and message.
    virtual std::u16string Describe() const;
    // Hook called by Report with the described text.
    virtual bool OnReport(const std::u16string& text);
    // Logs the described text at LOG_ERROR, then calls OnReport.
    virtual bool Report();

    int32_t code() const { return m_code; }
    const std::u16string& errMsg() const { return m_errMsg; }
    const std::u16string& file() const { return m_file; }
    int32_t line() const { return m_line; }

private:
    int32_t m_code;
    std::u16string m_errMsg;
    std::u16string m_file;
    int32_t m_line;
};
