/*
 * Converts in both directions by walking one tree recursively and building the other, with a depth
 * count that stops both walks at the same limit. The public functions start the walk at depth 0 on
 * a local value and move it to the caller's target only on success. The text variants wrap these
 * tree functions: parse then convert, or convert then write, with wide text passing through UTF-8
 * on the way. No state is kept between calls.
 */
#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <exception>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"

namespace {

// depth is the number of containers around this value. Only containers test it: one at depth 999
// is still converted, one at depth 1000 returns false before target is touched, so the parent's
// slot for it stays null. Scalars succeed at any depth.
bool JsonToValueAt(const Json::Value& json, ProtoValue& target, int depth) {
    switch (json.type()) {
        case Json::nullValue:
            target.clear();
            return true;
        case Json::intValue:
            target = ProtoValue(static_cast<int64_t>(json.asInt64()));
            return true;
        case Json::uintValue:
            // The unsigned value's bits: above the signed range it becomes negative.
            target = ProtoValue(static_cast<int64_t>(json.asUInt64()));
            return true;
        case Json::realValue:
            target = ProtoValue(json.asDouble());
            return true;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // The length comes from the two pointers, not from a terminator, so text with embedded
            // zero characters is converted whole.
            if (json.getString(&begin, &end) && begin) {
                target = ProtoValue(Utf8ToWide(std::string_view(begin, end - begin)));
            } else {
                // Keeps the string type when there is no text to read; leaving target alone would
                // turn the value into null.
                target = ProtoValue(ProtoValue::StringType);
            }
            return true;
        }
        case Json::booleanValue:
            target = ProtoValue(static_cast<int64_t>(json.asBool() ? 1 : 0));
            return true;
        case Json::arrayValue:
            if (depth >= kJsonConvertMaxDepth) {
                return false;
            }
            for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
                ProtoValue element;
                // The element's result is not tested: a failed one is appended as null.
                JsonToValueAt(json[i], element, depth + 1);
                target.append(std::move(element));
            }
            return true;
        case Json::objectValue:
            if (depth >= kJsonConvertMaxDepth) {
                return false;
            }
            // jsoncpp's member order: sorted by the UTF-8 bytes of the name.
            for (auto it = json.begin(); it != json.end(); ++it) {
                ProtoValue member;
                JsonToValueAt(*it, member, depth + 1);
                const char* end = nullptr;
                // As with string values, the end pointer carries the length, so a name containing
                // a zero character is not cut short.
                const char* name = it.memberName(&end);
                std::u16string key =
                    name ? Utf8ToWide(std::string_view(name, end - name)) : std::u16string();
                target[key] = std::move(member);
            }
            return true;
    }
    // Reached only for a type tag outside the cases above.
    return false;
}

// Mirror of JsonToValueAt with the same depth rule. Each false return comes before target is
// written, so a failed call leaves it as it was.
bool ValueToJsonAt(const ProtoValue& value, Json::Value& target, int depth) {
    switch (value.type()) {
        case ProtoValue::NullType:
            target = Json::Value();
            return true;
        case ProtoValue::IntegerType:
            target = Json::Value(static_cast<Json::Int64>(value.integer()));
            return true;
        case ProtoValue::RealType:
            target = Json::Value(value.real());
            return true;
        case ProtoValue::StringType: {
            const std::string utf8 = WideToUtf8(value.string());
            // The begin/end constructor keeps embedded zeros, which the one taking a C string
            // would stop at.
            target = Json::Value(utf8.data(), utf8.data() + utf8.size());
            return true;
        }
        case ProtoValue::ArrayType:
            if (depth >= kJsonConvertMaxDepth) {
                return false;
            }
            for (const ProtoValue& element : *value.array()) {
                Json::Value converted;
                if (!ValueToJsonAt(element, converted, depth + 1)) {
                    // A null still gets appended, so later elements keep their indices: integer 1,
                    // a byte string, integer 3 becomes [1,null,3].
                    converted = Json::Value();
                }
                target.append(std::move(converted));
            }
            return true;
        case ProtoValue::ObjectType:
            if (depth >= kJsonConvertMaxDepth) {
                return false;
            }
            for (const auto& [key, member] : *value.object()) {
                Json::Value converted;
                if (!ValueToJsonAt(member, converted, depth + 1)) {
                    // The member stays present with a null value instead of disappearing from the
                    // object.
                    converted = Json::Value();
                }
                const std::string name = WideToUtf8(key);
                target[name] = std::move(converted);
            }
            return true;
        default:
            // Byte strings and anything else have no JSON form.
            return false;
    }
}

}  // namespace

bool JsonToProtoValue(const Json::Value& json, ProtoValue& target) {
    // The walk appends and assigns into what it is given, so it must start from null. The local
    // ensures that and keeps a failed conversion away from the caller's value.
    ProtoValue converted;
    if (!JsonToValueAt(json, converted, 0)) {
        return false;
    }
    target = std::move(converted);
    return true;
}

bool ProtoValueToJson(const ProtoValue& value, Json::Value& target) {
    Json::Value converted;
    if (!ValueToJsonAt(value, converted, 0)) {
        return false;
    }
    target = std::move(converted);
    return true;
}

bool JsonTextToProtoValue(const std::u16string& text, ProtoValue& target) {
    const std::string utf8 = WideToUtf8(text);
    Json::Value root;
    Json::Reader reader;
    bool parsed = false;
    std::string errors;
    try {
        // The final true makes the reader collect comments into root; the conversion below reads
        // only types, values and names, so they are dropped.
        parsed = reader.parse(utf8.data(), utf8.data() + utf8.size(), root, true);
        if (!parsed) {
            errors = reader.getFormattedErrorMessages();
        }
    } catch (const std::exception& e) {
        // jsoncpp throws when the text nests deeper than its stack limit.
        parsed = false;
        errors = e.what();
    }
    if (!parsed) {
        LOG(LOG_ERROR, u"解析 AddGameInvite json失败，data:%s error:%s", text, AnsiToWide(errors));
        return false;
    }
    // The text "null" is a success that sets target to null, so callers must tell it from a
    // failure by the return value.
    return JsonToProtoValue(root, target);
}

bool ProtoValueToJsonText(const ProtoValue& value, std::u16string& text) {
    Json::Value json;
    if (!ProtoValueToJson(value, json)) {
        return false;
    }
    Json::StyledWriter writer;
    // Assigned only after the conversion succeeded; on false the caller's text is unchanged.
    text = Utf8ToWide(writer.write(json));
    return true;
}
