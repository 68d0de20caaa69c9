// libFuzzer target: the skin XML reader. Checks: malformed text gives an error message,
// never a crash, and an accepted tree has named elements only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "ui/SkinXml.h"

namespace {

void CheckTree(const ui::XmlElement& element, int depth) {
    Check(!element.name.empty());
    for (const ui::XmlElement& child : element.children) {
        CheckTree(child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    ui::XmlElement root;
    std::string error;
    if (ui::ParseSkinXml(text, root, error)) {
        CheckTree(root, 0);
    } else {
        Check(!error.empty());
    }
    return 0;
}
