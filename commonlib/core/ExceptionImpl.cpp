/*
 * Formats an exception's fields into one line, logs it, then passes it to the OnReport hook, whose
 * result is ignored.
 */
#include "commonlib/core/ExceptionImpl.h"

#include "commonlib/logger/Log.h"

std::u16string IException::Describe() const {
    return FormatWide(u"[Exception]%s(%d): code:%d errMsg:%s", m_file, m_line, m_code, m_errMsg);
}

bool IException::OnReport(const std::u16string&) {
    return true;
}

bool IException::Report() {
    std::u16string text = Describe();
    LOG(LOG_ERROR, u"%s", text);
    OnReport(text);
    return true;
}
