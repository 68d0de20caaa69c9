// The XML side of the skin loader: GLib's GMarkup parser does the lexing and the checks of
// well-formedness, so no hand-written tokenizer sees the bytes.
#include <glib.h>

#include <memory>

#include "ui/SkinXml.h"

namespace ui {
namespace {

// `open` points into vectors that only grow at their end while no element of theirs is
// open (an element closes before its next sibling starts), so the pointers stay valid.
struct ParseState {
    std::vector<XmlElement*> open;  // from the root to the current element
    std::vector<XmlElement> roots;
};

void OnStartElement(GMarkupParseContext*, const gchar* name, const gchar** attributeNames,
                    const gchar** attributeValues, gpointer userData, GError** failure) {
    for (size_t i = 0; attributeNames[i] != nullptr; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (g_strcmp0(attributeNames[i], attributeNames[j]) == 0) {
                g_set_error(failure, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                            "attribute %s given twice in <%s>", attributeNames[i], name);
                return;
            }
        }
    }
    auto* state = static_cast<ParseState*>(userData);
    std::vector<XmlElement>& siblings =
        state->open.empty() ? state->roots : state->open.back()->children;
    XmlElement& element = siblings.emplace_back();
    element.name = name;
    for (size_t i = 0; attributeNames[i] != nullptr; ++i) {
        element.attributes.emplace_back(attributeNames[i], attributeValues[i]);
    }
    state->open.push_back(&element);
}

void OnEndElement(GMarkupParseContext*, const gchar*, gpointer userData, GError**) {
    static_cast<ParseState*>(userData)->open.pop_back();
}

}  // namespace

bool ParseSkinXml(std::string_view text, XmlElement& root, std::string& error) {
    GMarkupParser parser{};
    parser.start_element = OnStartElement;
    parser.end_element = OnEndElement;
    ParseState state;
    std::unique_ptr<GMarkupParseContext, decltype(&g_markup_parse_context_free)> context(
        g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &state, nullptr),
        &g_markup_parse_context_free);
    GError* failure = nullptr;
    if (!g_markup_parse_context_parse(context.get(), text.data(), static_cast<gssize>(text.size()),
                                      &failure) ||
        !g_markup_parse_context_end_parse(context.get(), &failure)) {
        error = failure != nullptr ? failure->message : "XML parse error";
        g_clear_error(&failure);
        return false;
    }
    if (state.roots.size() != 1) {
        error = "a skin needs exactly one root element";
        return false;
    }
    root = std::move(state.roots.front());
    return true;
}

bool ReadSkinXmlFile(const std::string& hostPath, XmlElement& root, std::string& error) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* failure = nullptr;
    if (!g_file_get_contents(hostPath.c_str(), &contents, &length, &failure)) {
        error = failure->message;
        g_clear_error(&failure);
        return false;
    }
    bool parsed = ParseSkinXml(std::string_view(contents, length), root, error);
    g_free(contents);
    return parsed;
}

}  // namespace ui
