#pragma once
// Messages as the page sends and receives them, as JSON:
//   {"receivedAt": ms, "destination": "…", "messageId": "…", "headers": [["name", "value"], …],
//    "body": "text" | "bodyBase64": "…", "direction": "in" | "out"}
// A reply also carries "seq" and "size", and "bodyBase64" beside "body" (the text with its
// invalid sequences replaced) when the stored bytes are not valid UTF-8.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "captures/capture_file.h"
#include "common/result.h"

namespace tessivane::captures {

Result<Message> MessageFromJson(const nlohmann::json& json);
Result<std::vector<Message>> MessagesFromJson(const nlohmann::json& json);
nlohmann::json MessageToJson(const Message& message);

// The header pairs as stored (a compact JSON array), from an array of [name, value] pairs or an
// object of name: value.
Result<std::string> HeadersText(const nlohmann::json& headers);

}  // namespace tessivane::captures
