// What the page may ask about remembered devices, and what it may not.

#include "devices/device_request.h"
#include "devices/device_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessivane::devices {
namespace {

using testing::HasSubstr;
using testing::Not;

// A complete device object, to be pasted in as the value of a "device" field. A Kelmira device
// gives its account as `address`, an Orvessa device as `appId`; both end up as the second member
// of DeviceKey.
constexpr const char* kKelmira =
    R"({"platform": "kelmira", "address": "http://10.0.0.5:8080", "uuid": "u-1"})";

// Pastes `rest` in as raw JSON fields, adding the separating comma only when there are some:
// Request("remove") gives {"verb": "remove"}, and a rest of "name": "a" gives {"verb": "remove",
// "name": "a"}. Nothing is escaped or checked, which lets the refused cases below pass on broken
// fields.
std::string Request(const std::string& verb, const std::string& rest = "") {
  return R"({"verb": ")" + verb + "\"" + (rest.empty() ? "" : ", " + rest) + "}";
}

// Each parse is asserted before its fields are read, since a failed Result has no value to look
// into.
TEST(DeviceRequest, ReadsEachVerbWithItsFields) {
  auto list = ParseDeviceRequest(R"({"verb": "list"})");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->verb, Verb::kList);

  // The field "extra" is there to show that unknown fields are ignored rather than refused. The
  // first piece is made a std::string because two C string pointers cannot be joined with +.
  auto save = ParseDeviceRequest(Request(
      "save", std::string(R"("device": )") + kKelmira + R"(, "secret": "s3cret", "extra": 1)"));
  ASSERT_TRUE(save) << save.error().message();
  EXPECT_EQ(save->verb, Verb::kSave);
  EXPECT_EQ(save->key, (DeviceKey{"kelmira", "http://10.0.0.5:8080", "u-1"}));
  EXPECT_EQ(save->secret, "s3cret");

  // The appId must arrive as the key's account, and a uuid outside ASCII must come through as the
  // same UTF-8 bytes.
  auto orvessa = ParseDeviceRequest(Request(
      "get-secret", R"("device": {"platform": "orvessa", "appId": "team", "uuid": "设备"})"));
  ASSERT_TRUE(orvessa) << orvessa.error().message();
  EXPECT_EQ(orvessa->verb, Verb::kGetSecret);
  EXPECT_EQ(orvessa->key, (DeviceKey{"orvessa", "team", "设备"}));

  auto rename = ParseDeviceRequest(
      Request("rename", std::string(R"("device": )") + kKelmira + R"(, "name": "bench rig")"));
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->name, "bench rig");

  auto remove = ParseDeviceRequest(Request("remove", std::string(R"("device": )") + kKelmira));
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->verb, Verb::kRemove);
}

TEST(DeviceRequest, ReadsTheCommandVerbs) {
  const std::string device = std::string(R"("device": )") + kKelmira;
  // The fields of a message without the enclosing braces, so that they can follow a command's name
  // or stand alone in a message. The backslashes in the body are JSON escapes, as a raw literal
  // leaves them alone: the parsed body holds plain quotes, as in `expected`.
  const std::string message =
      R"("destination": "/app/u-1/commands", "contentType": "application/json",
         "headers": [{"name": "x-trace", "value": "a:b"}, {"name": "priority", "value": ""}],
         "body": "{\"ping\": \"设备\"}")";
  // Headers are compared in order, and one with an empty value must be kept. The body is compared
  // as text, so its spacing counts too.
  const Message expected{"/app/u-1/commands",
                         {{"x-trace", "a:b"}, {"priority", ""}},
                         "application/json",
                         R"({"ping": "设备"})"};

  auto save = ParseDeviceRequest(
      Request("save-command", device + R"(, "command": {"name": "ping", )" + message + "}"));
  ASSERT_TRUE(save) << save.error().message();
  EXPECT_EQ(save->verb, Verb::kSaveCommand);
  EXPECT_EQ(save->command, (Command{"ping", expected}));

  // A sent message has no name of its own, yet it is read into the same `command` member that
  // save-command fills; only command.message is compared.
  auto sent =
      ParseDeviceRequest(Request("record-sent", device + R"(, "message": {)" + message + "}"));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->verb, Verb::kRecordSent);
  EXPECT_EQ(sent->command.message, expected);

  // Headers may be left out; the body may be empty.
  auto bare = ParseDeviceRequest(Request(
      "record-sent",
      device + R"(, "message": {"destination": "/d", "contentType": "text/plain", "body": ""})"));
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_TRUE(bare->command.message.headers.empty());

  // The old and new names land in separate members, so mixing them up would fail here.
  auto rename = ParseDeviceRequest(
      Request("rename-command", device + R"(, "name": "ping", "newName": "探测")"));
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->name, "ping");
  EXPECT_EQ(rename->newName, "探测");

  auto remove = ParseDeviceRequest(Request("delete-command", device + R"(, "name": "ping")"));
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->verb, Verb::kDeleteCommand);
  EXPECT_EQ(remove->name, "ping");

  auto list = ParseDeviceRequest(Request("commands", device));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->verb, Verb::kCommands);
}

// One request that must be refused. `what` becomes part of the test's name, so it must be unique
// and made of letters and digits; `error` is a fragment of the expected message, not the whole of
// it.
struct RefusedCase {
  const char* what;
  std::string text;
  const char* error;
};

class RefusedRequestTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRequestTest, GetsAClearError) {
  // The fragment shows that the request failed for the intended reason and not for another fault
  // in its text. The check for the secret has something to find in SecretNotAString and
  // LongSecret, whose requests contain "s3cret".
  const auto parsed = ParseDeviceRequest(GetParam().text);
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error().message(), HasSubstr(GetParam().error));
  // A refused request's message never repeats a secret.
  EXPECT_THAT(parsed.error().message(), Not(HasSubstr("s3cret")));
}

// Ends without a comma, so a case that adds fields must start them with one, as in kDevice + R"(,
// "name": "a")".
const std::string kDevice = std::string(R"("device": )") + kKelmira;

// A save-command request whose command has `fields`, and a content type and body unless told not.
std::string SaveCommandRequest(const std::string& fields, bool withContentType = true,
                               bool withBody = true) {
  // `fields` must not be empty: the parts added below start with a comma, which is invalid JSON
  // directly after the brace.
  std::string command = "{" + fields;
  // A case that brings its own contentType or body switches the default off, so the key does not
  // appear twice. Both defaults are values the parser accepts, as the test of the command verbs
  // shows, so they do not cause the refusal themselves.
  if (withContentType) command += R"(, "contentType": "text/plain")";
  if (withBody) command += R"(, "body": "")";
  return Request("save-command", kDevice + R"(, "command": )" + command + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequestTest,
    testing::Values(
        RefusedCase{"UnknownVerb", Request("drop-table"), "unknown verb"},
        RefusedCase{"VerbNotAString", R"({"verb": 3})", "field verb is not a string"},
        RefusedCase{"NoVerb", R"({"device": {}})", "missing field verb"},
        RefusedCase{"NotJson", R"({"verb": "list")", "not valid JSON"},
        RefusedCase{"NotAnObject", R"(["list"])", "not a JSON object"},
        RefusedCase{"Oversize",
                    Request("list", R"("pad": ")" + std::string(kMaxRequestBytes, 'x') + "\""),
                    "longer than 524288 bytes"},
        RefusedCase{"NoDevice", Request("remove"), "missing field device"},
        RefusedCase{"DeviceNotAnObject", Request("remove", R"("device": "u-1")"), "not an object"},
        RefusedCase{
            "UnknownPlatform",
            Request("remove", R"("device": {"platform": "mars", "appId": "a", "uuid": "u"})"),
            "unknown platform"},
        RefusedCase{
            "KelmiraWithoutAddress",
            Request("remove", R"("device": {"platform": "kelmira", "appId": "a", "uuid": "u"})"),
            "missing field address"},
        RefusedCase{
            "OrvessaWithoutAppId",
            Request("remove", R"("device": {"platform": "orvessa", "address": "a", "uuid": "u"})"),
            "missing field appId"},
        RefusedCase{
            "UuidNotAString",
            Request("remove", R"("device": {"platform": "orvessa", "appId": "a", "uuid": 7})"),
            "field uuid is not a string"},
        RefusedCase{
            "EmptyUuid",
            Request("remove", R"("device": {"platform": "orvessa", "appId": "a", "uuid": ""})"),
            "field uuid is empty"},
        RefusedCase{
            "LongUuid",
            Request("remove", R"("device": {"platform": "orvessa", "appId": "a", "uuid": ")" +
                                  std::string(kMaxUuidBytes + 1, 'u') + "\"}"),
            "field uuid is longer than"},
        RefusedCase{"SaveWithoutSecret", Request("save", kDevice), "missing field secret"},
        RefusedCase{"SecretWithNul", Request("save", kDevice + R"(, "secret": "abc\u0000def")"),
                    "field secret holds a NUL character"},
        RefusedCase{"NameWithNul", Request("rename", kDevice + R"(, "name": "pump\u0000")"),
                    "field name holds a NUL character"},
        RefusedCase{"SecretNotAString", Request("save", kDevice + R"(, "secret": ["s3cret"])"),
                    "field secret is not a string"},
        RefusedCase{"LongSecret",
                    Request("save", kDevice + R"(, "secret": "s3cret)" +
                                        std::string(kMaxSecretBytes, 's') + "\""),
                    "field secret is longer than"},
        RefusedCase{"RenameWithoutName", Request("rename", kDevice), "missing field name"},
        RefusedCase{"EmptyName", Request("rename", kDevice + R"(, "name": "")"),
                    "field name is empty"},
        RefusedCase{"InvalidUtf8", Request("rename", kDevice + ", \"name\": \"\xff\xfe\""),
                    "not valid JSON"},
        RefusedCase{"SaveCommandWithoutCommand", Request("save-command", kDevice),
                    "missing field command"},
        RefusedCase{"CommandWithoutName", SaveCommandRequest(R"("destination": "/d")"),
                    "missing field name"},
        RefusedCase{"CommandWithoutDestination", SaveCommandRequest(R"("name": "c")"),
                    "command: missing field destination"},
        RefusedCase{"DestinationWithALineFeed",
                    SaveCommandRequest(R"("name": "c", "destination": "/d\nsubscribe:x")"),
                    "field destination holds a line break"},
        RefusedCase{"DestinationWithANul",
                    SaveCommandRequest(R"("name": "c", "destination": "/d\u0000")"),
                    "field destination holds a NUL character"},
        RefusedCase{"HeaderNameWithAColon", SaveCommandRequest(R"("name": "c", "destination": "/d",
                               "headers": [{"name": "a:b", "value": "v"}])"),
                    "or a colon"},
        RefusedCase{"HeaderValueWithACarriageReturn",
                    SaveCommandRequest(R"("name": "c", "destination": "/d",
                               "headers": [{"name": "a", "value": "v\r"}])"),
                    "header a: field value holds a line break"},
        RefusedCase{
            "HeadersNotAList",
            SaveCommandRequest(R"("name": "c", "destination": "/d", "headers": {"a": "v"})"),
            "field headers is not a list"},
        RefusedCase{"TooManyHeaders",
                    SaveCommandRequest(R"("name": "c", "destination": "/d", "headers": [)" +
                                       [] {
                                         std::string rows;
                                         // The <= makes one row more than allowed: with a limit of
                                         // 32, i runs from 0 to 32 and gives 33 rows. A comma goes
                                         // before each row but the first, so the list stays valid
                                         // JSON and its length is what gets refused.
                                         for (std::size_t i = 0; i <= kMaxHeaders; ++i)
                                           rows += (i ? "," : "") +
                                                   std::string(R"({"name": "h", "value": ""})");
                                         // The lambda is called on the spot, so its rows join the
                                         // surrounding string between the opening and closing
                                         // brackets.
                                         return rows;
                                       }() +
                                       "]"),
                    "more than 32 headers"},
        RefusedCase{
            "OtherContentType",
            SaveCommandRequest(R"("name": "c", "destination": "/d", "contentType": "text/html")",
                               false),
            "unknown content type"},
        RefusedCase{"BodyTooLong",
                    SaveCommandRequest(R"("name": "c", "destination": "/d", "body": ")" +
                                           std::string(kMaxBodyBytes + 1, 'b') + "\"",
                                       true, false),
                    "field body is longer than 65536 bytes"},
        RefusedCase{"RenameCommandWithoutNewName",
                    Request("rename-command", kDevice + R"(, "name": "a")"),
                    "missing field newName"},
        RefusedCase{"RecordSentWithoutMessage", Request("record-sent", kDevice),
                    "missing field message"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tessivane::devices
