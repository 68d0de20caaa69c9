#include "commonlib/http/ProxyLogins.h"

#include <utility>

void CProxyLogins::Set(const std::string& authority, ProxyLogin login) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_logins[authority] = std::move(login);
}

std::optional<ProxyLogin> CProxyLogins::Find(const std::string& authority) const {
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_logins.find(authority);
    if (found == m_logins.end()) {
        return std::nullopt;
    }
    return found->second;
}

void CProxyLogins::NoteAsked(const std::string& authority) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_asked = authority;
}

std::string CProxyLogins::TakeAsked() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return std::exchange(m_asked, std::string());
}

CProxyLogins& ProxyLogins() {
    static CProxyLogins logins;
    return logins;
}
