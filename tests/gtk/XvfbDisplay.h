// A private X server for the window tests: Xvfb on a display number it picks itself, so
// test processes running side by side never share or fight over a display.
#pragma once

#include <sys/types.h>

#include <string>

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // The Xvfb program from PATH; empty when it is not installed.
    static std::string FindXvfb();

    // Starts the server with one screen of width x height and waits until it accepts
    // clients. False with a reason.
    bool Start(const std::string& xvfb, int width, int height, std::string& error);
    // ":N" once started.
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};
