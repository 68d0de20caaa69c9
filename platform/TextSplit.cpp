/*
 * One template does the cutting for wide and narrow text and for vector and list results; the
 * public functions only choose types, delimiter and whether empty pieces are kept.
 */
#include "platform/TextSplit.h"

namespace {

template <class String, class View, class Out>
void SplitInto(View source, Out& out, View delimiter, bool skipEmpty) {
    out.clear();
    // An empty source is one empty piece, or none with skipEmpty.
    if (source.empty()) {
        if (!skipEmpty) {
            out.push_back(String());
        }
        return;
    }
    // find would match an empty delimiter at the same position forever, so this case must leave
    // before the loop.
    if (delimiter.empty()) {
        out.push_back(String(source));
        return;
    }
    size_t pos = 0;
    for (size_t hit; (hit = source.find(delimiter, pos)) != View::npos;
         pos = hit + delimiter.size()) {
        if (hit > pos || !skipEmpty) {
            out.push_back(String(source.substr(pos, hit - pos)));
        }
    }
    // The piece after the last delimiter: "a;" gives "a" and "" unless empty pieces are skipped.
    if (pos < source.size() || !skipEmpty) {
        out.push_back(String(source.substr(pos)));
    }
}

}  // namespace

void SplitWide(std::u16string_view source, std::vector<std::u16string>& out,
               std::u16string_view delimiter, bool skipEmpty) {
    SplitInto<std::u16string>(source, out, delimiter, skipEmpty);
}

void SplitSemicolonList(std::u16string_view source, std::list<std::u16string>& out) {
    SplitInto<std::u16string>(source, out, std::u16string_view(u";"), false);
}

void SplitSemicolonNarrow(std::string_view source, std::vector<std::string>& out) {
    SplitInto<std::string>(source, out, std::string_view(";"), false);
}
