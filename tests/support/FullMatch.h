// Whole-text matching of a regular expression (ECMAScript grammar), compiled once in the tests'
// support library: std::regex's templates cost each test file that includes them seconds of
// compile time under every preset.
#pragma once

#include <string>

// Whether all of text matches pattern; false for a pattern that is not a valid expression.
bool FullMatch(const std::string& text, const std::string& pattern);
