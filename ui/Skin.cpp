/*
 * Turns a parsed XML element tree into a Skin. Both loaders parse first, then BuildSkin reads the
 * window attributes, the fonts and the single root control, with BuildControl recursing through
 * nested controls. A step that fails puts its reason in the shared error string, and its callers
 * pass that up unchanged. The result is assembled in a local Skin and moved out at the end, so a
 * failed load leaves the caller's skin as it was.
 */
#include "ui/Skin.h"

#include <optional>

#include "commonlib/util/CommonUtils.h"
#include "ui/SkinXml.h"

namespace ui {
namespace {

// The match is exact and case-sensitive: "Button" is found, "button" gives nullopt. The map's
// string_view keys point at literals, so they stay valid for the whole run.
std::optional<ControlKind> KindOfElement(std::string_view name) {
    static const std::map<std::string_view, ControlKind> kinds = {
        {"Control", ControlKind::Control},
        {"Container", ControlKind::Container},
        {"VerticalLayout", ControlKind::VerticalLayout},
        {"HorizontalLayout", ControlKind::HorizontalLayout},
        {"TabLayout", ControlKind::TabLayout},
        {"Label", ControlKind::Label},
        {"Button", ControlKind::Button},
        {"Option", ControlKind::Option},
        {"Edit", ControlKind::Edit},
        {"Progress", ControlKind::Progress},
    };
    auto found = kinds.find(name);
    if (found == kinds.end())
        return std::nullopt;
    return found->second;
}

std::string BadValue(const std::string& element, const std::string& name,
                     const std::string& value) {
    return "bad value '" + value + "' of attribute " + name + " in <" + element + ">";
}

// Stops at the first problem and returns null; the half-built subtree is freed with its
// unique_ptr. A child's failure travels up through every level of the recursion with the innermost
// error text intact.
std::unique_ptr<CControl> BuildControl(const XmlElement& element, std::string& error) {
    std::optional<ControlKind> kind = KindOfElement(element.name);
    if (!kind) {
        error = "unknown element <" + element.name + ">";
        return nullptr;
    }
    auto control = std::make_unique<CControl>(*kind);
    for (const auto& [name, value] : element.attributes) {
        if (!control->SetAttribute(Utf8ToWide(name), Utf8ToWide(value))) {
            error = BadValue(element.name, name, value);
            return nullptr;
        }
    }
    if (!element.children.empty() && !control->IsContainer()) {
        error = "<" + element.name + "> cannot hold controls";
        return nullptr;
    }
    for (const XmlElement& childElement : element.children) {
        std::unique_ptr<CControl> child = BuildControl(childElement, error);
        if (!child)
            return nullptr;
        control->Add(std::move(child));
    }
    return control;
}

// Attributes with other names are skipped without an error, and missing ones leave the SkinFont
// defaults. Only the exact text "true" marks the default font.
bool ReadFont(const XmlElement& element, SkinFont& font, std::string& error) {
    for (const auto& [name, value] : element.attributes) {
        bool ok = true;
        if (name == "id")
            ok = ParseInt(Utf8ToWide(value), font.id);
        if (name == "size")
            ok = ParseInt(Utf8ToWide(value), font.size);
        if (name == "name")
            font.name = Utf8ToWide(value);
        if (name == "default")
            font.isDefault = value == "true";
        if (!ok) {
            error = BadValue(element.name, name, value);
            return false;
        }
    }
    return true;
}

// A name not handled here is no error: it ends up only in windowAttributes, as do the raw texts of
// the handled ones.
bool ReadWindowAttributes(const XmlElement& window, Skin& skin, std::string& error) {
    for (const auto& [name, value] : window.attributes) {
        std::u16string wide = Utf8ToWide(value);
        bool ok = true;
        if (name == "class")
            skin.className = wide;
        if (name == "size")
            ok = ParseSize(wide, skin.size);
        if (name == "mininfo")
            ok = ParseSize(wide, skin.minSize);
        if (name == "maxinfo")
            ok = ParseSize(wide, skin.maxSize);
        if (name == "caption")
            ok = ParseRect(wide, skin.caption);
        if (!ok) {
            error = BadValue(window.name, name, value);
            return false;
        }
        skin.windowAttributes[Utf8ToWide(name)] = wide;
    }
    // A missing size stays 0,0 and is caught by the same test as size="0,300".
    if (skin.className.empty() || skin.size.cx <= 0 || skin.size.cy <= 0) {
        error = "<Window> needs a class and a size";
        return false;
    }
    return true;
}

bool BuildSkin(const XmlElement& window, Skin& skin, std::string& error) {
    if (window.name != "Window") {
        error = "the root element must be <Window>, not <" + window.name + ">";
        return false;
    }
    Skin built;
    if (!ReadWindowAttributes(window, built, error))
        return false;
    for (const XmlElement& child : window.children) {
        if (child.name == "Font") {
            // The font is filled in place inside the vector; on failure the entry goes away
            // together with the local skin.
            if (!ReadFont(child, built.fonts.emplace_back(), error))
                return false;
        } else if (built.root) {
            error = "<Window> holds more than one root control";
            return false;
        } else if (!(built.root = BuildControl(child, error))) {
            // The assignment inside the condition stores the root and tests it at once;
            // BuildControl has already set the error when it is null.
            return false;
        }
    }
    if (!built.root) {
        error = "<Window> holds no control";
        return false;
    }
    skin = std::move(built);
    return true;
}

}  // namespace

bool LoadSkinFile(const std::string& hostPath, Skin& skin, std::string& error) {
    XmlElement window;
    if (!ReadSkinXmlFile(hostPath, window, error))
        return false;
    return BuildSkin(window, skin, error);
}

bool LoadSkinText(std::string_view xmlText, Skin& skin, std::string& error) {
    XmlElement window;
    if (!ParseSkinXml(xmlText, window, error))
        return false;
    return BuildSkin(window, skin, error);
}

}  // namespace ui
