// Cutting text into pieces at a delimiter. Stateless and thread-safe.
#pragma once

#include <list>
#include <string>
#include <string_view>
#include <vector>

// Cuts source at every delimiter; an empty delimiter yields the whole source.
void SplitWide(std::u16string_view source, std::vector<std::u16string>& out,
               std::u16string_view delimiter, bool skipEmpty);
void SplitSemicolonList(std::u16string_view source, std::list<std::u16string>& out);
void SplitSemicolonNarrow(std::string_view source, std::vector<std::string>& out);
