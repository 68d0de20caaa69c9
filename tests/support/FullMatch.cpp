/*
 * Builds the expression on each call; a match too complex for std::regex also gives false.
 */
#include "tests/support/FullMatch.h"

#include <regex>

bool FullMatch(const std::string& text, const std::string& pattern) {
    try {
        return std::regex_match(text, std::regex(pattern));
    } catch (const std::regex_error&) {
        return false;
    }
}
