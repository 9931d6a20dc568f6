/*
 * Converts messages between the page's JSON and the stored Message form. MessagesFromJson passes
 * each list item to MessageFromJson, which checks the members and uses HeadersText and FromBase64
 * for the headers and binary bodies; the first bad item fails the whole list. MessageToJson goes
 * the other way, making every string valid UTF-8 and adding the exact bytes as base64 where the
 * body needed that.
 */
#include "captures/message_json.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "captures/utf8.h"

namespace tessivane::captures {
namespace {

using nlohmann::json;

std::string Base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

// GLib's decoder skips characters outside the alphabet without an error, so the characters and the
// length are checked before it runs.
Result<std::string> FromBase64(const std::string& text) {
  const bool wellFormed = std::all_of(text.begin(), text.end(), [](char c) {
    // The cast matters: isalnum is undefined for the negative values a plain char may hold.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
  });
  if (!wellFormed || text.size() % 4 != 0) return Error("bodyBase64 is not base64");
  gsize size = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &size);
  std::string bytes(reinterpret_cast<const char*>(decoded), size);
  g_free(decoded);
  return bytes;
}

// An optional string member; absent or null is empty.
Result<std::string> OptionalString(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return Error(std::string(name) + " is not a string");
  return found->get<std::string>();
}

}  // namespace

// Both accepted shapes end up alike: {"a":"1"} and [["a","1"]] are stored as [["a","1"]], and null
// as []. A list keeps its order and repeated names.
Result<std::string> HeadersText(const json& headers) {
  json pairs = json::array();
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) return Error("a header value is not a string");
      // As pairs is an array, this appends one two-element array; on an object the same call would
      // add a member.
      pairs.push_back({name, value});
    }
  } else if (headers.is_array()) {
    for (const json& pair : headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return Error("a header is not a [name, value] pair of strings");
      pairs.push_back(pair);
    }
  } else if (!headers.is_null()) {
    return Error("headers are neither a list of pairs nor an object");
  }
  // Invalid UTF-8 is replaced here, since dump would otherwise throw on it.
  return pairs.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Message> MessageFromJson(const json& object) {
  if (!object.is_object()) return Error("a message is not an object");
  Message message;
  auto receivedAt = object.find("receivedAt");
  // A fractional number is refused too, even 1.0; unlike the import of JSON lines, nothing is
  // rounded.
  if (receivedAt == object.end() || !receivedAt->is_number_integer())
    return Error("a message has no integer receivedAt");
  message.receivedAt = receivedAt->get<std::int64_t>();
  Result<std::string> destination = OptionalString(object, "destination");
  Result<std::string> messageId = OptionalString(object, "messageId");
  if (!destination) return destination.error();
  if (!messageId) return messageId.error();
  message.destination = std::move(destination).value();
  message.messageId = std::move(messageId).value();
  if (auto headers = object.find("headers"); headers != object.end()) {
    Result<std::string> text = HeadersText(*headers);
    if (!text) return text.error();
    message.headers = std::move(text).value();
  }
  // A string body wins when both members are present. A body of another type is passed over, and
  // the message is refused only if bodyBase64 is no string either.
  if (auto body = object.find("body"); body != object.end() && body->is_string()) {
    message.body = body->get<std::string>();
  } else if (auto base64 = object.find("bodyBase64");
             base64 != object.end() && base64->is_string()) {
    Result<std::string> bytes = FromBase64(base64->get<std::string>());
    if (!bytes) return bytes.error();
    message.body = std::move(bytes).value();
  } else {
    return Error("a message has neither body nor bodyBase64 as a string");
  }
  Result<std::string> direction = OptionalString(object, "direction");
  if (!direction) return direction.error();
  // An absent, null or empty direction is accepted like "in" and leaves the Message's default.
  if (*direction == "out") {
    message.direction = Direction::kOut;
  } else if (!direction->empty() && *direction != "in") {
    return Error("direction is neither in nor out");
  }
  return message;
}

Result<std::vector<Message>> MessagesFromJson(const json& list) {
  if (!list.is_array()) return Error("messages is not a list");
  std::vector<Message> messages;
  messages.reserve(list.size());
  for (const json& item : list) {
    Result<Message> message = MessageFromJson(item);
    if (!message) return message.error();
    messages.push_back(std::move(message).value());
  }
  return messages;
}

json MessageToJson(const Message& message) {
  // Parsed without exceptions; stored text that is not JSON is sent as an empty list, so one
  // damaged row does not fail the reply.
  json headers = json::parse(message.headers, nullptr, false);
  // The size counts the stored bytes, which can differ from the length of the text sent as body.
  json object = {{"seq", message.seq},
                 {"receivedAt", message.receivedAt},
                 {"destination", ValidUtf8(message.destination)},
                 {"messageId", ValidUtf8(message.messageId)},
                 {"headers", headers.is_discarded() ? json::array() : std::move(headers)},
                 {"body", ValidUtf8(message.body)},
                 {"size", static_cast<std::int64_t>(message.body.size())},
                 {"direction", DirectionText(message.direction)}};
  // For the two bytes 61 FF (hex) the size is 2 and bodyBase64 is "Yf8=", from which the page can
  // restore what the replaced text has lost.
  if (!IsValidUtf8(message.body)) object["bodyBase64"] = Base64(message.body);
  return object;
}

}  // namespace tessivane::captures
