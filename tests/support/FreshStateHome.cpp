// Every test process gets a state folder of its own, made before main and removed at exit: the
// installer records there the highest script version it took, and one test's record must not
// refuse the next test's script (tests run in parallel, each in its own process). Children
// inherit it; a test that sets XDG_STATE_HOME itself keeps its own.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class FreshStateHome {
public:
    FreshStateHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxstate-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            setenv("XDG_STATE_HOME", m_path.c_str(), 1);
        }
    }
    ~FreshStateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    FreshStateHome(const FreshStateHome&) = delete;
    FreshStateHome& operator=(const FreshStateHome&) = delete;

private:
    std::string m_path;
};

const FreshStateHome g_stateHome;

}  // namespace
