// The file server without sockets, over the in-memory fixture (which behaves like the packed tree:
// contents in memory, no modification times) and over a directory on disk.

#include "web/file_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/temp_dir.h"
#include "web/disk_source.h"
#include "web/tests/memory_source.h"

namespace tessivane::web {
namespace {

using test_support::TempDir;
using testing::MakeRequest;
using testing::MemorySource;
using testing::ResponseRecorder;
using testing::Trouble;

const std::string kIndex = "<!doctype html><html><head></head><body></body></html>\n";
// The length is given because the bytes start with a zero, where construction from a plain literal
// would stop.
const std::string kIcon("\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00", 10);
const std::string kWoff("wOFF\x00\x01\x00\x00\x00\x00", 10);
const std::string kTtf("\x00\x01\x00\x00\x00\x0b\x00\x80", 8);

// Byte i holds the last decimal digit of i, so the expected body of a range can be read off its
// offsets: bytes 97 to 99 are "789".
std::string Digits(int count = 100) {
  std::string digits;
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + i % 10);
  return digits;
}

// The tree is built on first use and shared by the tests that follow, so none of them may change
// it.
MemorySource& Fixture() {
  // Four entries fail in different ways. The refused file is answered with 403, the broken one
  // with 500, the throwing one lets its exception through, and the unlistable directory gives 500
  // and a log line. The directories "sub" and "empty" hold nothing: one shows how a directory
  // appears in a listing, the other what an empty listing looks like.
  static MemorySource source = [] {
    MemorySource s;
    s.File("resources/web/index.html", kIndex)
        .File("resources/web/favicon.ico", kIcon)
        .File("resources/web/assets/app.js", "export default 1;\n")
        .File("resources/web/assets/style.css", "body{}\n")
        .File("resources/web/assets/font.woff", kWoff)
        .File("resources/web/assets/font.ttf", kTtf)
        .File("resources/web/assets/a b&<c>.txt", "odd name\n")
        .Directory("resources/web/assets/sub")
        .File("resources/web/digits.txt", Digits())
        .File("resources/web/long.txt", Digits(1000))
        .File("resources/web/empty.txt", "")
        .File("resources/web/secret.txt", "x", Trouble::kRefused)
        .File("resources/web/broken.txt", "x", Trouble::kBroken)
        .File("resources/web/boom.txt", "x", Trouble::kThrows)
        .Directory("resources/web/unlistable", Trouble::kUnlistable)
        .Directory("resources/web/empty");
    return s;
  }();
  return source;
}

// An empty host list leaves the built-in table alone, so the expected types do not depend on the
// machine.
const ContentTypes& BuiltInTypes() {
  static const ContentTypes types = ContentTypes::WithMimeTypes("");
  return types;
}

struct Served {
  ResponseRecorder writer;
  std::vector<std::string> errors;
};

// Sends one request through a new file server and returns what it wrote and logged. Nothing is
// caught here, so an exception from the source reaches the test.
std::unique_ptr<Served> Serve(const FileSource& source, const std::string& method,
                              const std::string& target, const std::string& range = "") {
  auto served = std::make_unique<Served>();
  served->writer = ResponseRecorder(method == "HEAD");
  Request request = MakeRequest(method, target);
  // An empty range means that no Range header is sent, which is not the same as sending an empty
  // one.
  if (!range.empty()) request.headers.set("Range", range);
  // The log callback refers to the vector in served. The handler is local and is gone when this
  // function returns, so the reference does not outlive its target.
  const Handler handler =
      FileServer(source, BuiltInTypes(),
                 [&errors = served->errors](std::string_view m) { errors.emplace_back(m); });
  handler(served->writer, request);
  return served;
}

struct FileCase {
  std::string method;
  std::string target;
  // First and last byte are both included, so "bytes=0-4" expects five bytes. On the 100 bytes of
  // digits.txt, "bytes=-3" means 97 to 99, and "bytes=95-1000" is cut to 95 to 99.
  std::string range;
  int status;
  std::vector<std::pair<std::string, std::string>> headers;  // "" as value: must be absent
  // Compared whole, so a HEAD case or a redirect states here that nothing may follow the header.
  std::string body;
};

// Leaves out the expected values, so a failing case is named by its request alone.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.method << " " << c.target << " " << c.range;
}

// Runs over the in-memory tree. The cases use POST and DELETE as well, which are served like GET.
class PackedFileServerTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(PackedFileServerTest, Answers) {
  const FileCase& c = GetParam();
  const auto served = Serve(Fixture(), c.method, c.target, c.range);
  EXPECT_EQ(served->writer.status(), c.status);
  for (const auto& [name, value] : c.headers) {
    // An empty value turns the check round: the field must not have been sent. Last-Modified is
    // checked this way, since files in memory have no modification time.
    if (value.empty()) {
      EXPECT_FALSE(served->writer.WasSent(name)) << name;
    } else {
      EXPECT_EQ(served->writer.Sent(name), value) << name;
    }
  }
  EXPECT_EQ(served->writer.body(), c.body);
  // Whatever length is announced must be that of the body. HEAD is left out because it announces
  // the length of a body it does not send; its cases give the number themselves.
  if (c.method != "HEAD" && served->writer.WasSent("Content-Length")) {
    EXPECT_EQ(served->writer.Sent("Content-Length"), std::to_string(c.body.size()));
  }
}

const std::string kNotFound = "404 page not found\n";
using Fields = std::vector<std::pair<std::string, std::string>>;
// Shared by the error answers. The type is stated as plain text, and nosniff tells browsers not to
// guess another one from the content.
const Fields kTextError = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"X-Content-Type-Options", "nosniff"}};

// Redirects are relative: index.html goes to "./", a directory without its slash to "web/", a file
// with a slash to "../app.js", and the query is carried along. Dot segments are resolved before
// the lookup, so "/resources/web/./assets//../" serves the index, and climbing above the root ends
// in 404. A directory with an index.html serves that; others are listed by name, directories with
// a slash. In a listing the link is percent-encoded where needed and the visible name is
// HTML-escaped. Icon and fonts get their types from their bytes, as their extensions have none in
// the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedFileServerTest,
    ::testing::Values(
        FileCase{"GET", "/resources/web/index.html", "", 301, {{"Location", "./"}}, ""},
        FileCase{"GET",
                 "/resources/web/index.html?lang=zh&x",
                 "",
                 301,
                 {{"Location", "./?lang=zh&x"}},
                 ""},
        FileCase{"GET",
                 "/resources/web/",
                 "",
                 200,
                 {{"Content-Type", "text/html; charset=utf-8"},
                  {"Accept-Ranges", "bytes"},
                  {"Last-Modified", ""}},
                 kIndex},
        FileCase{"POST",
                 "/resources/web/",
                 "",
                 200,
                 {{"Content-Type", "text/html; charset=utf-8"}},
                 kIndex},
        FileCase{"DELETE", "/resources/web/assets/app.js", "", 200, {}, "export default 1;\n"},
        FileCase{"HEAD",
                 "/resources/web/",
                 "",
                 200,
                 {{"Content-Type", "text/html; charset=utf-8"},
                  {"Content-Length", std::to_string(kIndex.size())}},
                 ""},
        FileCase{"GET", "/resources/web", "", 301, {{"Location", "web/"}}, ""},
        FileCase{"GET", "/resources/web?q=1", "", 301, {{"Location", "web/?q=1"}}, ""},
        FileCase{"GET", "/resources/web/assets/app.js/", "", 301, {{"Location", "../app.js"}}, ""},
        FileCase{"GET",
                 "/resources/web/assets/app.js",
                 "",
                 200,
                 {{"Content-Type", "text/javascript; charset=utf-8"}},
                 "export default 1;\n"},
        FileCase{"GET",
                 "/resources/web/assets/style.css",
                 "",
                 200,
                 {{"Content-Type", "text/css; charset=utf-8"}},
                 "body{}\n"},
        FileCase{"GET",
                 "/resources/web/favicon.ico",
                 "",
                 200,
                 {{"Content-Type", "image/x-icon"}},
                 kIcon},
        FileCase{"GET",
                 "/resources/web/assets/font.woff",
                 "",
                 200,
                 {{"Content-Type", "font/woff"}},
                 kWoff},
        FileCase{
            "GET", "/resources/web/assets/font.ttf", "", 200, {{"Content-Type", "font/ttf"}}, kTtf},
        FileCase{"GET", "/resources/web/missing.txt", "", 404, kTextError, kNotFound},
        FileCase{"GET", "/resources/web/../../../etc/passwd", "", 404, kTextError, kNotFound},
        FileCase{"GET", "/resources/web/./assets//../", "", 200, {}, kIndex},
        FileCase{"GET", std::string("/resources/web/index\0.html", 26), "", 404, kTextError,
                 kNotFound},
        FileCase{"GET", "/resources/web/secret.txt", "", 403, kTextError, "403 Forbidden\n"},
        FileCase{"GET", "/resources/web/broken.txt", "", 500, kTextError,
                 "500 Internal Server Error\n"},
        FileCase{"GET",
                 "/",
                 "",
                 200,
                 {{"Content-Type", "text/html; charset=utf-8"}, {"Last-Modified", ""}},
                 "<pre>\n<a href=\"resources/\">resources/</a>\n</pre>\n"},
        FileCase{"GET", "", "", 200, {}, "<pre>\n<a href=\"resources/\">resources/</a>\n</pre>\n"},
        FileCase{"GET",
                 "/resources/web/assets/",
                 "",
                 200,
                 {{"Content-Type", "text/html; charset=utf-8"}},
                 "<pre>\n"
                 "<a href=\"a%20b&%3Cc%3E.txt\">a b&amp;&lt;c&gt;.txt</a>\n"
                 "<a href=\"app.js\">app.js</a>\n"
                 "<a href=\"font.ttf\">font.ttf</a>\n"
                 "<a href=\"font.woff\">font.woff</a>\n"
                 "<a href=\"style.css\">style.css</a>\n"
                 "<a href=\"sub/\">sub/</a>\n"
                 "</pre>\n"},
        FileCase{"GET", "/resources/web/empty/", "", 200, {}, "<pre>\n</pre>\n"},
        FileCase{"GET", "/resources/web/unlistable/", "", 500, kTextError,
                 "Error reading directory\n"},
        FileCase{
            "GET",
            "/resources/web/digits.txt",
            "bytes=0-4",
            206,
            {{"Content-Range", "bytes 0-4/100"}, {"Content-Type", "text/plain; charset=utf-8"}},
            "01234"},
        FileCase{"GET",
                 "/resources/web/digits.txt",
                 "bytes=-3",
                 206,
                 {{"Content-Range", "bytes 97-99/100"}},
                 "789"},
        FileCase{"GET",
                 "/resources/web/digits.txt",
                 "bytes=95-1000",
                 206,
                 {{"Content-Range", "bytes 95-99/100"}},
                 "56789"},
        FileCase{"HEAD",
                 "/resources/web/digits.txt",
                 "bytes=10-19",
                 206,
                 {{"Content-Range", "bytes 10-19/100"}, {"Content-Length", "10"}},
                 ""},
        FileCase{"GET",
                 "/resources/web/digits.txt",
                 "bytes=100-",
                 416,
                 {{"Content-Range", "bytes */100"}, {"Content-Type", "text/plain; charset=utf-8"}},
                 "invalid range: failed to overlap\n"},
        FileCase{"GET", "/resources/web/digits.txt", "bytes=5-1", 416, kTextError,
                 "invalid range\n"},
        FileCase{"GET", "/resources/web/digits.txt", "pages=1", 416, kTextError, "invalid range\n"},
        // Overlapping ranges worth more than the file are ignored.
        FileCase{"GET",
                 "/resources/web/digits.txt",
                 "bytes=0-79,10-89",
                 200,
                 {{"Content-Range", ""}},
                 Digits()},
        // So are overlapping ranges, more than 64 ranges, and ranges whose multipart answer
        // would outgrow the file.
        FileCase{"GET",
                 "/resources/web/long.txt",
                 "bytes=0-9,5-14",
                 200,
                 {{"Content-Range", ""}},
                 Digits(1000)},
        FileCase{"GET",
                 "/resources/web/long.txt",
                 "bytes=" +
                     [] {
                       // Builds "0-0,2-2," and so on up to "128-128,": 65 single bytes with gaps
                       // between them, so the count goes one over the limit without any overlap.
                       // The comma at the end leaves an empty item, which the range parser skips.
                       std::string many;
                       for (int i = 0; i < 65; ++i)
                         many += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
                       return many;
                     }(),
                 200,
                 {{"Content-Range", ""}},
                 Digits(1000)},
        FileCase{"GET",
                 "/resources/web/digits.txt",
                 "bytes=0-0,2-2",
                 200,
                 {{"Content-Range", ""}},
                 Digits()},
        FileCase{
            "GET", "/resources/web/empty.txt", "bytes=0-", 200, {{"Content-Length", "0"}}, ""}));

TEST(FileServerTest, DirectoryThatCannotBeReadIsLogged) {
  const auto served = Serve(Fixture(), "GET", "/resources/web/unlistable/");
  ASSERT_EQ(served->errors.size(), 1u);
  // The client is told just that the directory could not be read; the cause goes to the log.
  EXPECT_EQ(served->errors[0], "http: error reading directory: readdirent: no listing for you");
}

TEST(FileServerTest, FailureOfTheSourcePropagatesToTheRecovery) {
  // The server turns error results into answers but lets exceptions pass, so the caller of the
  // handler has to deal with them.
  EXPECT_THROW(Serve(Fixture(), "GET", "/resources/web/boom.txt"), std::runtime_error);
}

// Splits a multipart/byteranges body by its boundary and checks every part's header and bytes.
TEST(FileServerTest, SeveralRangesAsMultipart) {
  // The spacing differs on purpose, as blanks around items are allowed. With 1000 bytes the file
  // is larger than the multipart answer; the 100 bytes of digits.txt would be sent whole instead.
  // "-2" means bytes 998 and 999, which hold "89".
  const auto served = Serve(Fixture(), "GET", "/resources/web/long.txt", "bytes=0-1, 5-6,-2");
  const ResponseRecorder& writer = served->writer;
  ASSERT_EQ(writer.status(), 206);
  const std::string_view type = writer.Sent("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  // The server chooses the boundary, so it is read back from the header and the expected body is
  // built around it.
  const std::string boundary(
      type.substr(std::string_view("multipart/byteranges; boundary=").size()));
  EXPECT_GE(boundary.size(), 30u);
  // The line break before a boundary belongs to the boundary and not to the data, so it is added
  // between the parts below and not in here. The closing boundary has two more dashes.
  const auto part = [&](const std::string& range, const std::string& bytes) {
    return "--" + boundary + "\r\nContent-Range: bytes " + range +
           "/1000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + bytes;
  };
  const std::string expected = part("0-1", "01") + "\r\n" + part("5-6", "56") + "\r\n" +
                               part("998-999", "89") + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(writer.body(), expected);
  // The length covers boundaries and part headers too, not just the six bytes asked for.
  EXPECT_EQ(writer.Sent("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(writer.Sent("Accept-Ranges"), "bytes");
}

// Files on disk are read in chunks; ranges across chunk borders and sniffing with a rewind.
TEST(FileServerTest, DiskFilesStreamInChunksWithLastModified) {
  TempDir dir;
  std::string big(100'000, '\0');
  // The letters repeat every 26 bytes, and no power of two is a multiple of 26. A chunk of such a
  // size that is lost, repeated or swapped therefore shifts the pattern and shows in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  dir.Write("big.data", big);
  std::filesystem::last_write_time(
      dir.path() / "big.data",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const DiskSource source(dir.path());

  const auto whole = Serve(source, "GET", "/big.data");
  EXPECT_EQ(whole->writer.status(), 200);
  // The type below comes from sniffing, which reads the start of the file. A body equal to the
  // whole content shows that the file was rewound afterwards.
  EXPECT_EQ(whole->writer.body(), big);
  EXPECT_EQ(whole->writer.Sent("Content-Type"), "text/plain; charset=utf-8");
  // The exact time is not compared, just that the field is there and ends as an HTTP date must.
  EXPECT_TRUE(whole->writer.Sent("Last-Modified").ends_with(" GMT"));

  // These 32,786 bytes start shortly before offset 32768 and end shortly after 65536, so the range
  // begins and ends inside different chunks.
  const auto part = Serve(source, "GET", "/big.data", "bytes=32760-65545");
  EXPECT_EQ(part->writer.status(), 206);
  EXPECT_EQ(part->writer.body(), big.substr(32760, 65545 - 32760 + 1));

  const auto several = Serve(source, "GET", "/big.data", "bytes=0-0,99999-");
  EXPECT_EQ(several->writer.status(), 206);
  // Byte 0 is "a", so the first part is that one letter between the blank line after its header
  // and the next boundary. Reaching the second part then takes a seek to the last byte, 99999.
  EXPECT_NE(several->writer.body().find("\r\n\r\na\r\n--"), std::string::npos);
}

}  // namespace
}  // namespace tessivane::web
