#pragma once
// Serves a read-only file source over HTTP: files with their content type, ranges and HEAD,
// directories by their index.html or a listing, canonical-slash redirects.

#include <functional>
#include <string_view>

#include "common/file_source.h"
#include "web/content_type.h"
#include "web/http.h"

namespace tessivane::web {

using ErrorLog = std::function<void(std::string_view message)>;

// The handler serving `source` (which must outlive it); every method is served alike.
// `errorLog` receives the server's own messages, such as a directory that cannot be read.
Handler FileServer(const FileSource& source, ContentTypes types, ErrorLog errorLog);

}  // namespace tessivane::web
