/*
 * Checks the text side of the channel between page and shell. The names both sides use are
 * compared with the page's JSON contract, then ReadPageRequest must parse whole requests or refuse
 * them with a fitting message. PeekPageRequestKind must find the kind in text that may not even be
 * complete JSON, and OriginOf must cut an address down to its origin.
 */
#include "shell/page_channel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/page_contract.h"

namespace tessivane::shell {
namespace {

// The page's copy of the contract, page/src/desktop/contract.json.
nlohmann::json PageContract() {
  std::ifstream file(TESSIVANE_PAGE_CONTRACT);
  // With exceptions turned off, a missing or malformed file gives a discarded value, which is not
  // an object, so the test's first assertion reports it by path instead of the parser throwing.
  return nlohmann::json::parse(file, nullptr, false);
}

TEST(PageContractTest, ThePageAndTheShellNameTheSameChannelAndRequestKinds) {
  const nlohmann::json page = PageContract();
  ASSERT_TRUE(page.is_object()) << TESSIVANE_PAGE_CONTRACT << " is not a JSON object";
  EXPECT_EQ(page.value("channel", ""), contract::kChannel);
  EXPECT_EQ(page.value("presenceAttribute", ""), contract::kPresenceAttribute);

  // Multisets keep duplicates, so a kind listed twice on one side only makes the comparison fail;
  // plain sets would hide it.
  std::multiset<std::string> pageKinds;
  for (const auto& [name, kind] : page.at("requestKinds").items()) pageKinds.insert(kind);
  const std::multiset<std::string> shellKinds(contract::kRequestKinds.begin(),
                                              contract::kRequestKinds.end());
  EXPECT_EQ(pageKinds, shellKinds);
  EXPECT_EQ(std::set<std::string>(shellKinds.begin(), shellKinds.end()).size(), shellKinds.size())
      << "a request kind is listed twice";
}

TEST(PageRequestTest, TakesAJsonObjectOfAListedKind) {
  Result<nlohmann::json> request =
      ReadPageRequest(R"({"kind": "devices.rename", "name": "pump \"secret\""})");
  ASSERT_TRUE(request.ok()) << request.error().message();
  // The backslashes in the raw string are JSON escapes, so the parsed name holds bare quotes.
  EXPECT_EQ((*request)["name"], "pump \"secret\"");

  using namespace std::string_literals;
  // The text is a std::string because some cases hold a NUL, which would end a C string early:
  // "\0"s is one character long, not empty.
  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {R"({"kind": "devices.save", "secret": "abc)"s + '\0' + R"(def"})", "NUL character"},
      {"\0"s, "NUL character"},
      {"", "not valid JSON"},
      {R"({"kind": "devices.list")", "not valid JSON"},
      {R"(["devices.list"])", "not a JSON object"},
      {R"("devices.list")", "not a JSON object"},
      {R"({"verb": "list"})", "has no kind"},
      {R"({"kind": 3})", "has no kind"},
      {R"({"kind": "devices.drop", "secret": "s3cr3t"})", "unknown page request kind"},
      {R"({"kind": "Devices.List"})", "unknown page request kind"},
  };
  for (const auto& [text, error] : refused) {
    Result<nlohmann::json> answer = ReadPageRequest(text);
    ASSERT_FALSE(answer.ok()) << text;
    EXPECT_NE(answer.error().message().find(error), std::string::npos)
        << text << ": " << answer.error().message();
    // A refusal may be logged or shown, so its message must not repeat values from the request;
    // the devices.drop case carries this text to prove it.
    EXPECT_EQ(answer.error().message().find("s3cr3t"), std::string::npos);
  }
}

// A kind taken as text is routed by this alone: it must find the top object's own "kind" and
// nothing else, and read no further than it.
TEST(PageRequestTest, PeekingFindsOnlyTheTopObjectsStringKind) {
  // The first text breaks off inside a later string, yet its kind has already been read. A kind
  // inside a nested object or array does not count, nor does "kind" as a value, and broken text
  // before the kind gives nothing even though the kind follows.
  const struct {
    const char* text;
    std::optional<std::string> kind;
  } cases[] = {
      {R"({"kind": "captures.append", "messages": [{"body": "cut off)", "captures.append"},
      {R"({"capture": "c", "messages": [[1, {"kind": "x"}]], "kind": "captures.append"})",
       "captures.append"},
      {R"({"nested": {"kind": "devices.list"}, "kind": "captures.append"})", "captures.append"},
      {R"({"nested": {"kind": "devices.list"}})", std::nullopt},
      {R"({"kind": 3, "also": "kind"})", std::nullopt},
      {R"({"kind": {"kind": "captures.append"}})", std::nullopt},
      {R"({"kind": ["captures.append"]})", std::nullopt},
      {R"(["kind", "captures.append"])", std::nullopt},
      {R"("captures.append")", std::nullopt},
      {R"({"messages": [], oops "kind": "captures.append"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(PeekPageRequestKind(text), kind) << text;
}

// The path is dropped and a port is kept only where the address names one. An address without a
// host has no origin and gives an empty string.
TEST(PageRequestTest, OriginsAreSchemeHostAndPort) {
  EXPECT_EQ(OriginOf("http://127.0.0.1:4000/resources/web/index.html"), "http://127.0.0.1:4000");
  EXPECT_EQ(OriginOf("http://localhost/a"), "http://localhost");
  EXPECT_EQ(OriginOf("about:blank"), "");
  EXPECT_EQ(OriginOf("not an address"), "");
}

}  // namespace
}  // namespace tessivane::shell
