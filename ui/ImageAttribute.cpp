/*
 * Parses an image attribute, which is either a bare file name or a run of key='value' pairs, into
 * an ImageAttribute. The pairs are cut off the front one by one and handed to SetImageKey, and the
 * first bad one fails the whole text.
 */
#include "ui/ImageAttribute.h"

#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

bool SetImageKey(std::u16string_view key, std::u16string_view value, ImageAttribute& image) {
    if (key == u"file") {
        image.file = value;
        return !image.file.empty();
    }
    // The flag takes the parse result, so a malformed rectangle leaves it false and also ends the
    // parse.
    if (key == u"source")
        return image.hasSource = ParseRect(value, image.source);
    if (key == u"dest")
        return image.hasDest = ParseRect(value, image.dest);
    if (key == u"corner")
        return image.hasCorner = ParseRect(value, image.corner);
    return false;
}

}  // namespace

bool ParseImageAttribute(std::u16string_view text, ImageAttribute& out) {
    // Filled locally and moved to out on success only, so a failed parse leaves the caller's image
    // alone.
    ImageAttribute image;
    image.text = text;
    std::u16string trimmed = TrimWide(text);
    if (trimmed.find(u'=') == std::u16string::npos) {
        image.file = trimmed;  // a bare file name
        out = std::move(image);
        return true;
    }
    std::u16string_view rest = trimmed;
    while (!rest.empty()) {
        size_t equals = rest.find(u'=');
        // The quote must follow the equals sign directly; the size test keeps the index inside
        // rest when the text ends in "=".
        if (equals == std::u16string_view::npos || equals + 1 >= rest.size() ||
            rest[equals + 1] != u'\'') {
            return false;
        }
        size_t close = rest.find(u'\'', equals + 2);
        if (close == std::u16string_view::npos)
            return false;
        std::u16string key = TrimWide(rest.substr(0, equals));
        // In "file='a.png'" equals is 4 and close is 11, so the value is the 5 characters from
        // index 6.
        if (!SetImageKey(key, rest.substr(equals + 2, close - equals - 2), image))
            return false;
        rest = rest.substr(close + 1);
        while (!rest.empty() && IsWideSpace(rest.front()))
            rest.remove_prefix(1);
    }
    // Pairs without a file, such as a lone source, are refused, whereas an empty bare name is
    // accepted above.
    if (image.file.empty())
        return false;
    out = std::move(image);
    return true;
}

}  // namespace ui
