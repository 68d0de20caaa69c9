// Conversion between ProtoValue trees and JSON over jsoncpp. Wide text
// crosses into JSON as UTF-8. Empty arrays and objects become null in both directions (no
// append or member assignment happens); byte strings have no JSON form.
#pragma once

#include <string>

#include <json/json.h>

#include "commonlib/core/ProtoValue.h"

// Containers nested deeper than this are not converted (false), in both directions; jsoncpp's
// reader refuses deeper text on its own (its stack limit is 1000).
constexpr int kJsonConvertMaxDepth = 1000;

// Json::Value -> ProtoValue (target a fresh null value). Booleans become 0 / 1, unsigned
// numbers keep their 64 bits (above the signed range they turn negative). Elements and
// members that fail to convert stay null; false only for an unknown type at the top.
bool JsonToProtoValue(const Json::Value& json, ProtoValue& target);
// ProtoValue -> Json::Value (target a fresh null value). A byte string (or a bad tag) is
// not convertible: false at the top, null inside an array or object.
bool ProtoValueToJson(const ProtoValue& value, Json::Value& target);
// Wide JSON text -> ProtoValue. Malformed text logs
// "解析 AddGameInvite json失败，data:%s error:%s" and returns false, target unchanged.
bool JsonTextToProtoValue(const std::u16string& text, ProtoValue& target);
// ProtoValue -> styled (indented, multi-line) JSON text as wide text.
bool ProtoValueToJsonText(const ProtoValue& value, std::u16string& text);
