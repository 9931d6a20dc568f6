/*
 * Checks how an Error builds its message and keeps its code: each table row makes an error from
 * errno, from a given number or by wrapping, then compares both.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessivane {
namespace {

struct ErrorCase {
  const char* name;
  Error error;
  const char* message;
  std::errc code;
};

// Sets errno directly before the call, because FromErrno without a number takes the code from
// errno, and another library call in between could change it.
Error FromCurrentErrno() {
  errno = EACCES;
  return Error::FromErrno("opening /x");
}

TEST(ErrorTest, NamesTheContextOnceAndKeepsTheSystemCode) {
  const ErrorCase cases[] = {
      {"errno read at the call", FromCurrentErrno(), "opening /x: Permission denied",
       std::errc::permission_denied},
      {"number given", Error::FromErrno("reading /y", ENOENT),
       "reading /y: No such file or directory", std::errc::no_such_file_or_directory},
      {"wrapped twice", Error::FromErrno("write f", ENOSPC).Wrap("saving").Wrap("closing"),
       "closing: saving: write f: No space left on device", std::errc::no_space_on_device},
      {"plain error wrapped",
       Error("bad gzip", std::make_error_code(std::errc::illegal_byte_sequence)).Wrap("Read a"),
       "Read a: bad gzip", std::errc::illegal_byte_sequence},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.code(), c.code);
  }
}

}  // namespace
}  // namespace tessivane
