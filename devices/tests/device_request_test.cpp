// What the page may ask about remembered devices, and what it may not.

#include "devices/device_request.h"
#include "devices/device_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessivane::devices {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kKelmira =
    R"({"platform": "kelmira", "address": "http://10.0.0.5:8080", "uuid": "u-1"})";

std::string Request(const std::string& verb, const std::string& rest = "") {
  return R"({"verb": ")" + verb + "\"" + (rest.empty() ? "" : ", " + rest) + "}";
}

TEST(DeviceRequest, ReadsEachVerbWithItsFields) {
  auto list = ParseDeviceRequest(R"({"verb": "list"})");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->verb, Verb::kList);

  auto save = ParseDeviceRequest(Request(
      "save", std::string(R"("device": )") + kKelmira + R"(, "secret": "s3cret", "extra": 1)"));
  ASSERT_TRUE(save) << save.error().message();
  EXPECT_EQ(save->verb, Verb::kSave);
  EXPECT_EQ(save->key, (DeviceKey{"kelmira", "http://10.0.0.5:8080", "u-1"}));
  EXPECT_EQ(save->secret, "s3cret");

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

struct RefusedCase {
  const char* what;
  std::string text;
  const char* error;
};

class RefusedRequestTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRequestTest, GetsAClearError) {
  const auto parsed = ParseDeviceRequest(GetParam().text);
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error().message(), HasSubstr(GetParam().error));
  // A refused request's message never repeats a secret.
  EXPECT_THAT(parsed.error().message(), Not(HasSubstr("s3cret")));
}

const std::string kDevice = std::string(R"("device": )") + kKelmira;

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
                    "longer than 16384 bytes"},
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
                    "not valid JSON"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tessivane::devices
