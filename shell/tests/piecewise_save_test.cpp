/*
 * Checks saving a file that the page sends in pieces. Begin asks for a path and answers with an
 * id, Write adds text or Base64 bytes under that id and answers with the total so far, and Finish
 * or Abort ends the save. The fixture answers the dialog itself and turns each reply into JSON,
 * while the tests look into a temporary folder between calls to see which files exist.
 * DecodeBase64 is then tested by itself.
 */
#include "shell/piecewise_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/file_size_limit.h"
#include "test_support/temp_dir.h"

namespace tessivane::shell {
namespace {

namespace fs = std::filesystem;

// The saves with a save dialog that answers at once with `chosen` ("" as a cancel), and the
// replies the page would get.
class PiecewiseSaveTest : public ::testing::Test {
 protected:
  // The callback reads chosen_ when the dialog is asked for, not when the fixture is built, so a
  // test can change the answer until it calls Begin.
  PiecewiseSaveTest()
      : saves_(std::make_unique<PiecewiseSaves>(
            [this](const std::string& name, auto answer) {
              offered_ = name;
              answer(chosen_);
            })) {}

  // The reply to one request: its JSON, or the error's message under "error".
  nlohmann::json Ask(void (PiecewiseSaves::*kind)(const nlohmann::json&, PageReply),
                     const nlohmann::json& request) {
    // The reply callback writes to this local by reference, so the reply has to come before the
    // call returns. That holds here because the dialog answers at once. A request that is never
    // answered leaves the optional empty and fails the check below.
    std::optional<nlohmann::json> answer;
    ((*saves_).*kind)(request, [&](Result<std::string> reply) {
      answer = reply ? nlohmann::json::parse(*reply) : nlohmann::json{{"error", reply.error().message()}};
    });
    EXPECT_TRUE(answer.has_value()) << "every request is answered";
    return answer.value_or(nullptr);
  }
  // Gives the id of the new save, or an empty string when the reply carries none, as after a
  // cancel or an error.
  std::string Begin() { return Ask(&PiecewiseSaves::Begin, {{"name", "export.mcap"}}).value("file", ""); }

  // Hidden files are listed too, which is how the tests see the temporary parts. The order is the
  // file system's, so the tests compare whole lists only where one name is expected.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
    return names;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The order of these members matters. chosen_ is built from folder_, and saves_ comes last so
  // that it is destroyed first, while the folder and the strings its callback uses still exist.
  test_support::TempDir folder_;
  std::string chosen_ = (folder_.path() / "export.mcap").string();
  std::string offered_;
  std::unique_ptr<PiecewiseSaves> saves_;
};

TEST_F(PiecewiseSaveTest, PiecesOfTextAndBytesMakeTheFileUnderTheChosenNameOnlyOnceFinished) {
  const std::string file = Begin();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(offered_, "export.mcap");
  // The count is in bytes, not characters: the degree sign takes two in UTF-8, so these 11
  // characters make 12 bytes. The four bytes of the next piece bring the total to 16.
  EXPECT_EQ(Ask(&PiecewiseSaves::Write, {{"file", file}, {"text", "{\"a\":\"°C\"}\n"}}),
            nlohmann::json({{"written", 12}}));
  // "AAEC/w==" is the bytes 00 01 02 ff: a NUL and a byte that is not UTF-8 go through as they are.
  EXPECT_EQ(Ask(&PiecewiseSaves::Write, {{"file", file}, {"base64", "AAEC/w=="}}),
            nlohmann::json({{"written", 16}}));
  EXPECT_FALSE(fs::exists(chosen_)) << "nothing under the chosen name before the end";
  ASSERT_EQ(Names().size(), 1u);
  EXPECT_TRUE(Names()[0].starts_with(".export.mcap.")) << Names()[0];

  EXPECT_EQ(Ask(&PiecewiseSaves::Finish, {{"file", file}}), nlohmann::json({{"outcome", "saved"}}));
  // The length 4 is given because the bytes start with a NUL, at which a plain C string would end.
  EXPECT_EQ(Read(chosen_), std::string("{\"a\":\"°C\"}\n") + std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(Names(), std::vector<std::string>{"export.mcap"});
  // Finishing retires the id, so a late piece is refused and cannot touch the saved file.
  EXPECT_EQ(Ask(&PiecewiseSaves::Write, {{"file", file}, {"text", "late"}}).value("error", ""),
            "no file is being saved under " + file);
}

TEST_F(PiecewiseSaveTest, ACancelledDialogWritesNothing) {
  chosen_ = "";
  // A cancel is an ordinary answer without an id, not an error.
  EXPECT_EQ(Ask(&PiecewiseSaves::Begin, {{"name", "export.csv"}}), nlohmann::json({{"cancelled", true}}));
  EXPECT_TRUE(Names().empty());
}

TEST_F(PiecewiseSaveTest, AnAbortedFileAndOneLeftOpenAtTheEndLeaveNoPartAndTheOldFileAsItWas) {
  folder_.Write("export.mcap", "the earlier export");
  const std::string aborted = Begin();
  const std::string leftOpen = Begin();
  // Both saves aim at the same chosen path, so they need separate ids and separate temporary
  // files.
  ASSERT_NE(aborted, leftOpen);
  Ask(&PiecewiseSaves::Write, {{"file", aborted}, {"text", "half"}});
  Ask(&PiecewiseSaves::Write, {{"file", leftOpen}, {"text", "half"}});
  // The earlier export and one temporary part for each of the two open saves.
  EXPECT_EQ(Names().size(), 3u);

  EXPECT_EQ(Ask(&PiecewiseSaves::Abort, {{"file", aborted}}), nlohmann::json::object());
  saves_.reset();  // the program ends during an export
  EXPECT_EQ(Names(), std::vector<std::string>{"export.mcap"});
  EXPECT_EQ(Read(chosen_), "the earlier export");
}

TEST_F(PiecewiseSaveTest, BadRequestsAreRefusedAndTheOpenFileGoesOn) {
  const std::string file = Begin();
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"file", "99"}, {"text", "x"}}, "no file is being saved under 99"},
      {{{"text", "x"}}, "a request about a file being saved names no file"},
      {{{"file", file}}, "a piece is either text or base64"},
      {{{"file", file}, {"text", "x"}, {"base64", "eA=="}}, "a piece is either text or base64"},
      {{{"file", file}, {"base64", "eA="}}, "a piece is not Base64 text"},
      {{{"file", file}, {"text", 7}}, "a piece is either text or base64"},
  };
  for (const auto& [request, error] : cases) {
    EXPECT_EQ(Ask(&PiecewiseSaves::Write, request).value("error", ""), error) << request.dump();
  }
  // An empty name and an absent one are told apart by their messages.
  EXPECT_EQ(Ask(&PiecewiseSaves::Begin, {{"name", ""}}).value("error", ""),
            "a download's name is 1 to 255 bytes long");
  EXPECT_EQ(Ask(&PiecewiseSaves::Begin, nlohmann::json::object()).value("error", ""),
            "a file to save has no name");
  // The total is 2, so none of the refused pieces above added a byte or closed the file.
  EXPECT_EQ(Ask(&PiecewiseSaves::Write, {{"file", file}, {"text", "ok"}}), nlohmann::json({{"written", 2}}));
  EXPECT_EQ(Ask(&PiecewiseSaves::Finish, {{"file", file}}), nlohmann::json({{"outcome", "saved"}}));
  EXPECT_EQ(Read(chosen_), "ok");
}

TEST_F(PiecewiseSaveTest, AFullDiskEndsTheFileWithItsReasonAndLeavesTheOldFileAsItWas) {
  folder_.Write("export.mcap", "the earlier export");
  const std::string file = Begin();
  ASSERT_FALSE(file.empty());
  nlohmann::json refused;
  {
    // The limit object lives only in this block, so the checks after it run without it. The piece
    // of 8192 bytes is twice the limit and cannot be written whole.
    const test_support::FileSizeLimit full(4096);
    refused = Ask(&PiecewiseSaves::Write, {{"file", file}, {"text", std::string(8192, 'x')}});
  }

  EXPECT_EQ(refused.value("error", ""), "磁盘空间不足");
  EXPECT_EQ(Names(), std::vector<std::string>{"export.mcap"}) << "no .part is left";
  EXPECT_EQ(Read(chosen_), "the earlier export");
  // Unlike a malformed request, a failed write ends the save, so its id is already unknown here.
  EXPECT_EQ(Ask(&PiecewiseSaves::Finish, {{"file", file}}).value("error", ""),
            "no file is being saved under " + file);
}

TEST_F(PiecewiseSaveTest, AFolderThatIsGoneIsAClearErrorAtTheStart) {
  // The folder "gone" is never created, so Begin itself must fail, before the page has sent any
  // piece.
  chosen_ = (folder_.path() / "gone" / "export.mcap").string();
  EXPECT_TRUE(Ask(&PiecewiseSaves::Begin, {{"name", "export.mcap"}}).value("error", "").starts_with(
      "cannot write in the folder of " + chosen_ + ": No such file or directory"));
}

TEST(DecodeBase64Test, TakesStandardPaddedBase64Only) {
  // An empty optional marks text that must be refused; the empty text is valid and decodes to no
  // bytes. "+/8=" stands for the values 62, 63 and 60, whose first 16 bits are fb ff. Refused are
  // wrong padding, foreign characters, a line break, data after padding and the URL alphabet's "-"
  // and "_".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},       {"QQ==", "A"},     {"QUI=", "AB"},    {"QUJD", "ABC"},  {"+/8=", "\xfb\xff"},
      {"QQ=", {}},    {"Q===", {}},      {"QQ!=", {}},      {"QUJD\n", {}},   {"QU=D", {}},
      {"-_8=", {}},
  };
  for (const auto& [text, bytes] : cases) {
    Result<std::string> decoded = DecodeBase64(text);
    EXPECT_EQ(decoded.ok(), bytes.has_value()) << text;
    if (decoded.ok() && bytes) {
      EXPECT_EQ(*decoded, *bytes) << text;
    }
  }
}

}  // namespace
}  // namespace tessivane::shell
