// Test environment of the platform tests: every test gets its own temporary tree with the
// drives C: and D:, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DOCUMENTS_DIR and HOME inside it, so
// nothing touches the real home and parallel test processes do not meet.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commonlib/util/CommonUtils.h"
#include "platform/Paths.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxplatform.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_c = m_root + "/c";
        m_d = m_root + "/d";
        for (const auto& dir : {m_c, m_d, m_root + "/config", m_root + "/data", m_root + "/home"}) {
            std::filesystem::create_directories(dir);
        }
        setenv("HOME", (m_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_c + "/AppData").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (m_c + "/Documents").c_str(), 1);
        setenv("KX_DRIVES", ("C=" + m_c + ";D=" + m_d).c_str(), 1);
        platform::ReloadDriveRoots();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Runs a command and returns its standard output.
    static std::string Capture(const std::string& command, int* status = nullptr) {
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            return out;
        }
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            out.append(buffer, n);
        }
        int rc = pclose(pipe);
        if (status) {
            *status = rc;
        }
        return out;
    }
    static std::string ShellQuote(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out.push_back(c);
            }
        }
        return out + "'";
    }

    std::string m_root;
    std::string m_c;  // host folder of C:
    std::string m_d;  // host folder of D:
};
