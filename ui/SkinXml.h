// The element tree of a skin file: names, attributes in document order, children. Text
// content between elements is not used by skins and is dropped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // UTF-8, unescaped
    std::vector<XmlElement> children;
};

// Parses UTF-8 XML text with exactly one root element. False with a readable error
// (position and reason) for malformed text.
bool ParseSkinXml(std::string_view text, XmlElement& root, std::string& error);

// Reads a host file and parses it as above.
bool ReadSkinXmlFile(const std::string& hostPath, XmlElement& root, std::string& error);

}  // namespace ui
