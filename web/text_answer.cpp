/*
 * Sends a whole plain-text answer: the headers are set before WriteHeader, and Content-Length is
 * taken after the line feed is added, so it counts it.
 */
#include "web/text_answer.h"

#include <string>

namespace tessivane::web {

void WriteTextAnswer(ResponseWriter& writer, int status, std::string_view text) {
  std::string body(text);
  body.push_back('\n');
  HeaderList& header = writer.Header();
  header.Set("Content-Type", "text/plain; charset=utf-8");
  header.Set("X-Content-Type-Options", "nosniff");
  header.Set("Content-Length", std::to_string(body.size()));
  writer.WriteHeader(status);
  writer.Write(body);
}

}  // namespace tessivane::web
