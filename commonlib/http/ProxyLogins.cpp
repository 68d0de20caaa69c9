#include "commonlib/http/ProxyLogins.h"

#include <utility>

#include "commonlib/crypto/SecretWipe.h"

ProxyLogin::ProxyLogin(std::string typedUser, std::string typedPassword)
    : user(std::move(typedUser)), password(std::move(typedPassword)) {
    // A short string's bytes stay in the moved-from object's own buffer.
    WipeSecret(typedUser);
    WipeSecret(typedPassword);
}

ProxyLogin::ProxyLogin(ProxyLogin&& other) noexcept
    : user(std::move(other.user)), password(std::move(other.password)) {
    other.Wipe();
}

ProxyLogin& ProxyLogin::operator=(const ProxyLogin& other) {
    if (this != &other) {
        Wipe();
        user = other.user;
        password = other.password;
    }
    return *this;
}

ProxyLogin& ProxyLogin::operator=(ProxyLogin&& other) noexcept {
    if (this != &other) {
        Wipe();
        user = std::move(other.user);
        password = std::move(other.password);
        other.Wipe();
    }
    return *this;
}

ProxyLogin::~ProxyLogin() {
    Wipe();
}

void ProxyLogin::Wipe() {
    WipeSecret(user);
    WipeSecret(password);
}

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
