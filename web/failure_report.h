#pragma once
// The report of a failure raised while a request was handled: its message and the call stack of
// the failing thread, innermost frame first.

#include <boost/stacktrace/stacktrace_fwd.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::web {

struct StackFrame {
  std::string function;  // demangled, with its parameter list; may be an address
  std::string file;      // full path of the source file; empty when unknown
  int line = 0;
};

// The calling thread's stack, leaving out the innermost `skip` frames besides this function's own.
std::vector<StackFrame> CaptureStack(std::size_t skip);
// Names, files and lines of a captured stack.
std::vector<StackFrame> DescribeStack(const boost::stacktrace::stacktrace& stack);

// The message of the exception being handled: what() for a std::exception, else its type.
std::string CurrentExceptionMessage();

// Splits "ns::Type::name(args) const" into "ns::Type::" and "name(args) const".
struct FunctionParts {
  std::string_view qualifier;
  std::string_view name;
};
FunctionParts SplitFunction(std::string_view function);

// The report as one text: a blank line, " panic: " and the message, a line holding a blank, then
// each frame as a function line and a source line; the innermost frame with a source location is
// marked by arrows. Frames without a source location are written indented and plain; a stack
// without any source location is written undecorated.
std::string RenderFailureReport(std::string_view message, const std::vector<StackFrame>& frames,
                                bool coloured);

}  // namespace tessivane::web
