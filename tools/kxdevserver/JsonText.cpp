/*
 * Wraps jsoncpp's parser so that a syntax error and a thrown exception both come back as false
 * with text in error.
 */
#include "tools/kxdevserver/JsonText.h"

#include <memory>

bool ParseJsonText(const std::string& text, Json::Value& value, std::string& error) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &error);
    } catch (const Json::Exception& e) {
        error = e.what();
        return false;
    }
}
