/*
 * Collects what is known of a failure and lays it out as text. CaptureStack hands a raw trace to
 * DescribeStack, whose StackFrame values go to RenderFailureReport together with a message, such
 * as the one CurrentExceptionMessage gives. The renderer picks a decorated or a bare layout for
 * the whole stack, and splits each decorated function name so that its parts can be coloured
 * apart. No state is kept between calls.
 */
#include "web/failure_report.h"

#include <cxxabi.h>

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include "common/colour.h"

namespace tessivane::web {

std::vector<StackFrame> CaptureStack(std::size_t skip) {
  // The extra 1 drops CaptureStack's own frame, so a skip of 0 starts at the caller. At most 128
  // frames are kept, which bounds the report after a deep recursion.
  return DescribeStack(boost::stacktrace::stacktrace(skip + 1, 128));
}

std::vector<StackFrame> DescribeStack(const boost::stacktrace::stacktrace& stack) {
  std::vector<StackFrame> frames;
  for (const boost::stacktrace::frame& frame : stack) {
    StackFrame described;
    described.function = frame.name();
    if (described.function.empty()) {
      // No symbol for it (a function local to its file): the address, with file and line below.
      char address[32];
      std::snprintf(address, sizeof address, "%p", frame.address());
      described.function = address;
    }
    described.file = frame.source_file();
    described.line = static_cast<int>(frame.source_line());
    frames.push_back(std::move(described));
  }
  return frames;
}

std::string CurrentExceptionMessage() {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type. Call
    // this only from inside a catch block: with no exception in flight, a bare throw ends the
    // process.
    throw;
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    // Reached for types outside std::exception: after `throw 42` the text is "exception of type
    // int". The type is null for an exception from another language's runtime.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? "exception of type " + boost::core::demangle(type->name()) : "unknown exception";
  }
}

// Both parts are views into the argument, which must outlive them. In "a::B<c::D>::run(e::F)" the
// separator inside the angle brackets is passed over and the scan ends at "(", giving
// "a::B<c::D>::" and "run(e::F)".
FunctionParts SplitFunction(std::string_view function) {
  // The parameter list starts at the first "(" outside template arguments that is not part of
  // "(anonymous namespace)".
  std::size_t depth = 0;
  std::size_t lastSeparator = std::string_view::npos;
  for (std::size_t i = 0; i < function.size(); ++i) {
    const char c = function[i];
    if (c == '<') ++depth;
    // The check on depth keeps the ">" of "operator->" from wrapping the unsigned counter below
    // zero.
    if (c == '>' && depth > 0) --depth;
    if (depth > 0) continue;
    if (c == '(') {
      if (function.substr(i).starts_with("(anonymous namespace)")) {
        // Lands on the closing parenthesis, and the loop's own step moves past it, so the "::"
        // that follows still counts as a separator.
        i += std::string_view("(anonymous namespace)").size() - 1;
        continue;
      }
      break;
    }
    if (c == ':' && i + 1 < function.size() && function[i + 1] == ':') {
      lastSeparator = i;
      ++i;
    }
  }
  // A plain name such as "main", or an address, has no qualifier.
  if (lastSeparator == std::string_view::npos) return {{}, function};
  return {function.substr(0, lastSeparator + 2), function.substr(lastSeparator + 2)};
}

namespace {

using colour::Append;

void AppendFrame(std::string& out, const StackFrame& frame, bool innermost, bool coloured) {
  const FunctionParts parts = SplitFunction(frame.function);
  const std::size_t slash = frame.file.rfind('/');
  const std::string_view file(frame.file);
  const std::string_view directory =
      slash == std::string::npos ? std::string_view() : file.substr(0, slash + 1);
  const std::string_view fileName = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::string lineText = ":" + std::to_string(frame.line);
  if (innermost) {
    Append(out, coloured, colour::kBrightRed, " -> ");
    Append(out, coloured, colour::kBrightMagenta, parts.qualifier);
    Append(out, coloured, colour::kBrightRed, parts.name);
    out += '\n';
    Append(out, coloured, colour::kBrightRed, " ->   ");
    Append(out, coloured, colour::kBrightWhite, directory);
    Append(out, coloured, colour::kBrightRed, fileName);
    Append(out, coloured, colour::kBrightMagenta, lineText);
    out += "\n\n";
    return;
  }
  out += "    ";
  Append(out, coloured, colour::kYellow, parts.qualifier);
  Append(out, coloured, colour::kBrightGreen, parts.name);
  out += "\n      ";
  Append(out, coloured, colour::kBrightWhite, directory);
  Append(out, coloured, colour::kBrightCyan, fileName);
  Append(out, coloured, colour::kBrightGreen, lineText);
  out += '\n';
}

void AppendUndecorated(std::string& out, const std::vector<StackFrame>& frames) {
  for (const StackFrame& frame : frames) {
    out.append(frame.function).push_back('\n');
    if (!frame.file.empty())
      out.append("\t").append(frame.file).append(":" + std::to_string(frame.line) + "\n");
  }
}

}  // namespace

std::string RenderFailureReport(std::string_view message, const std::vector<StackFrame>& frames,
                                bool coloured) {
  std::string out = "\n";
  Append(out, coloured, colour::kBrightCyan, " panic: ");
  Append(out, coloured, colour::kBrightBlue, message);
  out += "\n \n";
  const bool anySource = std::any_of(frames.begin(), frames.end(),
                                     [](const StackFrame& frame) { return !frame.file.empty(); });
  // An empty stack takes this branch too, and the report is then the message alone.
  if (!anySource) {
    AppendUndecorated(out, frames);
    return out;
  }
  bool innermostSeen = false;
  for (const StackFrame& frame : frames) {
    // A frame without a file does not use up the arrows: if the first frame has none and the
    // second has one, the second is marked.
    if (frame.file.empty()) {
      out.append("    ").append(frame.function).push_back('\n');
      continue;
    }
    AppendFrame(out, frame, !innermostSeen, coloured);
    innermostSeen = true;
  }
  return out;
}

}  // namespace tessivane::web
