/*
 * Answers a request from a FileSource in stages, each of which may end it. Serve roots and cleans
 * the path, ServeName opens it and settles the trailing slash, and a directory is then swapped for
 * its index page or listed. ServeContent fixes the type, the size and the ranges before it sends
 * any header, because the status cannot change afterwards. The body is then copied from memory or
 * in chunks from the open file. FileServing holds only references and is built anew for each
 * request.
 */
#include "web/file_server.h"

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "common/path.h"
#include "web/byte_range.h"
#include "web/clock_text.h"
#include "web/text_answer.h"
#include "web/url_path.h"

namespace tessivane::web {
namespace {

// The leading slash makes the suffix test match a whole path element: "/a/index.html" matches,
// "/a/myindex.html" does not.
constexpr std::string_view kIndexPage = "/index.html";
constexpr std::size_t kCopyChunk = 32 * 1024;

// "/" is the source's root "."; other cleaned paths lose their leading slash.
std::string_view SourcePath(std::string_view cleaned) {
  // Relies on a rooted path, which Serve ensures by adding a missing slash; substr(1) would throw
  // on an empty one. "/css/a.css" becomes "css/a.css".
  return cleaned == "/" ? std::string_view(".") : cleaned.substr(1);
}

// A redirect relative to the request's own path, keeping its query.
void RedirectLocally(ResponseWriter& writer, const Request& request, std::string location) {
  if (!request.query.empty()) location.append("?").append(request.query);
  writer.Header().Set("Location", location);
  writer.WriteHeader(301);
}

// Serves failures of both Open and Stat. A path that runs through a plain file, such as "a.txt/b",
// counts as missing, and the error's own text is not sent to the client.
void AnswerOpenFailure(ResponseWriter& writer, const Error& error) {
  const std::error_code code = error.code();
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    WriteTextAnswer(writer, 404, "404 page not found");
  } else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    WriteTextAnswer(writer, 403, "403 Forbidden");
  } else {
    WriteTextAnswer(writer, 500, "500 Internal Server Error");
  }
}

void SetLastModified(ResponseWriter& writer, const FileInfo& info) {
  // A source without times, or one that reports the epoch, gets no Last-Modified.
  if (!info.modTime || info.modTime->time_since_epoch().count() == 0) return;
  writer.Header().Set("Last-Modified", FormatHttpDate(*info.modTime));
}

std::string RandomBoundary() {
  // One generator per thread, seeded on first use, needs no lock between concurrent requests.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary(60, '0');
  // The mask keeps the index within 0 to 15, so the string's closing NUL is never picked.
  for (char& digit : boundary) digit = kHex[generator() & 15];
  return boundary;
}

// Copies `length` bytes from `start` to the client; false when the client or the file failed.
bool CopyRange(ResponseWriter& writer, OpenFile& file, std::optional<std::string_view> resident,
               std::int64_t start, std::int64_t length) {
  // Content already in memory is sliced without a copy or a seek. The range must lie inside it, as
  // substr throws when the start is past the end.
  if (resident) {
    const auto part =
        resident->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    return writer.Write(part) == part.size();
  }
  if (!file.Seek(start)) return false;
  std::array<char, kCopyChunk> buffer;
  while (length > 0) {
    // Caps the last read at what is left: 40000 bytes go out as 32768 and then 7232. A short read
    // is fine, since the length drops by what was really read.
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length, buffer.size()));
    auto read = file.Read(std::span(buffer.data(), wanted));
    // Reading nothing while bytes are still owed means that the file ended early, for instance
    // because it shrank after Stat; going on would loop forever.
    if (!read || *read == 0) return false;
    if (writer.Write(std::string_view(buffer.data(), *read)) != *read) return false;
    length -= static_cast<std::int64_t>(*read);
  }
  return true;
}

// The first bytes of the content for sniffing; the file is left at its start.
Result<std::string> ReadHead(OpenFile& file) {
  // Read may return less than asked, so the loop runs until the buffer is full or the file ends; a
  // short file gives a short head.
  std::string head(kSniffLength, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    auto read = file.Read(std::span(head.data() + filled, head.size() - filled));
    if (!read) return read.error();
    if (*read == 0) break;
    filled += *read;
  }
  head.resize(filled);
  // A file that cannot seek is found out here, before any header is sent, so the caller can still
  // answer 500.
  if (Status rewound = file.Seek(0); !rewound)
    return Error("seeker can't seek", rewound.error().code());
  return head;
}

class FileServing {
 public:
  FileServing(const FileSource& source, const ContentTypes& types, const ErrorLog& errorLog)
      : source_(source), types_(types), errorLog_(errorLog) {}

  void Serve(ResponseWriter& writer, Request& request) const {
    // Changes the request itself, because ServeName reads request.path again for its trailing
    // slash.
    if (!request.path.starts_with('/')) request.path.insert(0, "/");
    // "/docs/index.html" is sent to "./", which the client resolves to "/docs/". UseIndexPage
    // opens the index through the source and not through here, so the redirect cannot loop.
    if (request.path.ends_with(kIndexPage)) {
      RedirectLocally(writer, request, "./");
      return;
    }
    ServeName(writer, request, CleanPath(request.path));
  }

 private:
  void ServeName(ResponseWriter& writer, const Request& request, const std::string& name) const {
    auto opened = source_.Open(SourcePath(name));
    if (!opened) return AnswerOpenFailure(writer, opened.error());
    std::unique_ptr<OpenFile> file = std::move(opened.value());
    auto stat = file->Stat();
    if (!stat) return AnswerOpenFailure(writer, stat.error());
    FileInfo info = std::move(stat.value());

    // The slash is looked for in the path as requested, not in the cleaned name. A directory asked
    // for as "/docs" is redirected to "docs/", so that relative links in its page resolve below
    // it; a file asked for with a trailing slash is sent one level up.
    const std::string& url = request.path;
    if (info.isDir && !url.ends_with('/'))
      return RedirectLocally(writer, request, std::string(BaseName(url)) + "/");
    if (!info.isDir && url.ends_with('/'))
      return RedirectLocally(writer, request, "../" + std::string(BaseName(url)));

    // May replace both the file and its info, so isDir is tested again below and Last-Modified
    // comes from the index page when there is one.
    if (info.isDir) UseIndexPage(name, file, info);
    SetLastModified(writer, info);
    if (info.isDir) return ListDirectory(writer, *file);
    ServeContent(writer, request, *file, info);
  }

  // A directory holding index.html is answered with that file.
  void UseIndexPage(const std::string& directory, std::unique_ptr<OpenFile>& file,
                    FileInfo& info) const {
    // The root contributes nothing, which gives "/index.html" and not "//index.html".
    const std::string index =
        (directory == "/" ? std::string() : directory) + std::string(kIndexPage);
    auto opened = source_.Open(SourcePath(index));
    if (!opened) return;
    auto stat = opened.value()->Stat();
    if (!stat) return;
    // File and info change together, and only after both Open and Stat succeeded; on any failure
    // the directory stays in place and gets listed.
    file = std::move(opened.value());
    info = std::move(stat.value());
  }

  void ListDirectory(ResponseWriter& writer, OpenFile& directory) const {
    auto entries = directory.ReadDir();
    if (!entries) {
      // The cause goes to the log, while the client gets a fixed text.
      errorLog_("http: error reading directory: " + entries.error().message());
      WriteTextAnswer(writer, 500, "Error reading directory");
      return;
    }
    // Orders names by byte value, so "B" comes before "a".
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::string body = "<pre>\n";
    for (const DirEntry& entry : *entries) {
      // The slash lets the link reach the directory without a further redirect.
      const std::string name = entry.isDir ? entry.name + "/" : entry.name;
      // The name is escaped twice over in different ways: as a URL path in the link and as HTML in
      // the visible text.
      body.append("<a href=\"").append(EscapePathForLink(name)).append("\">");
      body.append(EscapeHtml(name)).append("</a>\n");
    }
    body.append("</pre>\n");
    writer.Header().Set("Content-Type", "text/html; charset=utf-8");
    // Must be set before Write, which sends the header fields along with status 200.
    writer.Header().Set("Content-Length", std::to_string(body.size()));
    writer.Write(body);
  }

  void ServeContent(ResponseWriter& writer, const Request& request, OpenFile& file,
                    const FileInfo& info) const {
    const std::optional<std::string_view> resident = file.ResidentContent();
    // For content in memory the size is that of the bytes themselves, not the one Stat gave, so
    // that ranges checked against it fit the view.
    const std::int64_t size = resident ? static_cast<std::int64_t>(resident->size()) : info.size;

    std::string contentType(types_.ByExtension(ExtensionOf(info.name)));
    // The extension decides first; the content is sniffed only when the extension yields no type.
    if (contentType.empty()) {
      if (resident) {
        contentType = SniffContentType(*resident);
      } else {
        auto head = ReadHead(file);
        if (!head) return WriteTextAnswer(writer, 500, head.error().message());
        contentType = SniffContentType(*head);
      }
    }

    ParsedRanges parsed = ParseRange(RangeHeader(request), size);
    // No range can overlap empty content, so the range is dropped and the answer is an empty body,
    // not a 416.
    if (parsed.outcome == RangeOutcome::kNoOverlap && size == 0) parsed = {};
    if (parsed.outcome == RangeOutcome::kNoOverlap) {
      writer.Header().Set("Content-Range", "bytes */" + std::to_string(size));
      return WriteTextAnswer(writer, 416, "invalid range: failed to overlap");
    }
    if (parsed.outcome == RangeOutcome::kInvalid)
      return WriteTextAnswer(writer, 416, "invalid range");
    // Overlapping ranges, a long list, or ranges adding up to more than the whole content are an
    // attack or a confused client: either way the whole content is the cheaper answer.
    if (parsed.ranges.size() > kMaxRanges || RangesOverlap(parsed.ranges) ||
        TotalLength(parsed.ranges) > size) {
      // From here on an empty list stands for the whole content.
      parsed.ranges.clear();
    }

    HeaderList& header = writer.Header();
    header.Set("Accept-Ranges", "bytes");
    const bool head = request.method == "HEAD";
    if (parsed.ranges.size() > 1) {
      Multipart multipart = PlanMultipart(parsed.ranges, contentType, size);
      // Part headers can outweigh what the ranges save. Two one-byte ranges of a 100-byte file
      // need three boundaries of 60 characters, 180 bytes already, so the whole file is sent.
      if (multipart.length <= size) return ServeRanges(writer, file, resident, multipart, head);
      parsed.ranges.clear();
    }

    header.Set("Content-Type", contentType);
    ByteRange range{0, size};
    int status = 200;
    if (parsed.ranges.size() == 1) {
      range = parsed.ranges.front();
      status = 206;
      header.Set("Content-Range", range.ContentRange(size));
      // Tries the seek before the status goes out, while an error answer is still possible;
      // CopyRange seeks again itself.
      if (!resident && !file.Seek(range.start)) return WriteTextAnswer(writer, 416, "seek error");
    }
    header.Set("Content-Length", std::to_string(range.length));
    writer.WriteHeader(status);
    // HEAD gets the same status and fields as the full answer. A failed copy is not reported, as
    // the header has already gone out.
    if (!head) CopyRange(writer, file, resident, range.start, range.length);
  }

  // An absent header and an empty one look the same to the caller. The view points into the
  // request's fields.
  static std::string_view RangeHeader(const Request& request) {
    const auto found = request.headers.find(boost::beast::http::field::range);
    return found == request.headers.end() ? std::string_view() : std::string_view(found->value());
  }

  // Several ranges as one multipart/byteranges body: each part's header before its bytes.
  struct Multipart {
    std::string boundary;
    std::vector<std::pair<std::string, ByteRange>> parts;
    std::string closing;
    std::int64_t length = 0;  // of the whole body
  };

  // Builds all part headers in advance, since Content-Length must be known before the first byte
  // is written and ServeContent compares it with the plain size.
  static Multipart PlanMultipart(const std::vector<ByteRange>& ranges,
                                 const std::string& contentType, std::int64_t size) {
    Multipart multipart{RandomBoundary(), {}, {}, 0};
    for (const ByteRange& range : ranges) {
      // The line break before a later boundary ends the bytes of the part before it; the first
      // part has none to end.
      std::string part = multipart.parts.empty() ? "--" : "\r\n--";
      part.append(multipart.boundary)
          .append("\r\nContent-Range: ")
          .append(range.ContentRange(size));
      part.append("\r\nContent-Type: ").append(contentType).append("\r\n\r\n");
      multipart.length += static_cast<std::int64_t>(part.size()) + range.length;
      multipart.parts.emplace_back(std::move(part), range);
    }
    multipart.closing = "\r\n--" + multipart.boundary + "--\r\n";
    // The closing line adds 68 bytes: the 60 of the boundary and 4 on each side.
    multipart.length += static_cast<std::int64_t>(multipart.closing.size());
    return multipart;
  }

  static void ServeRanges(ResponseWriter& writer, OpenFile& file,
                          std::optional<std::string_view> resident, const Multipart& multipart,
                          bool head) {
    writer.Header().Set("Content-Type", "multipart/byteranges; boundary=" + multipart.boundary);
    writer.Header().Set("Content-Length", std::to_string(multipart.length));
    writer.WriteHeader(206);
    if (head) return;
    for (const auto& [partHeader, range] : multipart.parts) {
      // A short write or a failed copy ends the body at once; the closing boundary follows only
      // complete parts.
      if (writer.Write(partHeader) != partHeader.size()) return;
      if (!CopyRange(writer, file, resident, range.start, range.length)) return;
    }
    writer.Write(multipart.closing);
  }

  const FileSource& source_;
  const ContentTypes& types_;
  const ErrorLog& errorLog_;
};

}  // namespace

Handler FileServer(const FileSource& source, ContentTypes types, ErrorLog errorLog) {
  // Shared, so that copies of the handler do not copy the tables.
  auto settings = std::make_shared<const std::pair<ContentTypes, ErrorLog>>(std::move(types),
                                                                            std::move(errorLog));
  // The handler owns the settings but only refers to the source. Both are reached as const, so
  // concurrent requests share them.
  return [&source, settings](ResponseWriter& writer, Request& request) {
    FileServing(source, settings->first, settings->second).Serve(writer, request);
  };
}

}  // namespace tessivane::web
