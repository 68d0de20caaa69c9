// JSON text that clients post, read without letting the reader's exceptions out: jsoncpp
// throws when text nests deeper than its stack limit, which would end the whole server.
#pragma once

#include <json/json.h>

#include <string>

// False with jsoncpp's message for text that is not one JSON value.
bool ParseJsonText(const std::string& text, Json::Value& value, std::string& error);
