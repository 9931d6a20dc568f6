/*
 * Packs data into a single gzip member and unpacks streams of one or more members. Packing writes
 * the wrapper itself around raw deflate data, so the header bytes do not depend on zlib. Unpacking
 * leaves the header and trailer checks to zlib's gzip mode. Packing throws when zlib fails, while
 * unpacking returns an error.
 */
#include "store/gzip.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace tessivane::store {
namespace {

constexpr std::array<unsigned char, 10> kHeader{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF};
// Raw deflate (no zlib or gzip wrapper of zlib's own), the full 32 KiB window.
constexpr int kRawDeflateBits = -MAX_WBITS;
// Gzip wrapper only: zlib checks the header, the CRC-32 and the length.
constexpr int kGzipBits = MAX_WBITS + 16;
constexpr std::size_t kChunk = 64 * 1024;

void AppendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string InflateMessage(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  // zlib's own text comes first; this code arrives without one when the input ends before the
  // stream does.
  if (code == Z_BUF_ERROR) return "unexpected EOF";
  return zError(code);
}

}  // namespace

std::string GzipPack(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflateBits, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(kHeader.begin(), kHeader.end());
  // `deflateBound` gives the largest output this input can need, so one `Z_FINISH` call is enough;
  // the string is cut to the real length afterwards.
  out.resize(kHeader.size() + deflateBound(&stream, data.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data() + kHeader.size());
  stream.avail_out = static_cast<uInt>(out.size() - kHeader.size());
  const int code = deflate(&stream, Z_FINISH);
  const std::size_t packed = stream.total_out;
  deflateEnd(&stream);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(kHeader.size() + packed);

  const auto crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  AppendLittleEndian32(out, static_cast<std::uint32_t>(crc));
  AppendLittleEndian32(out, static_cast<std::uint32_t>(data.size()));  // size modulo 2^32
  return out;
}

Result<std::string> GzipUnpack(std::string_view input) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipBits) != Z_OK) return Error("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());

  std::string out;
  int code = Z_OK;
  while (true) {
    // Grows by one chunk, then drops what `inflate` left unused, so `out` holds exactly the data
    // unpacked so far. A member of 200,000 bytes takes four rounds: three of 65,536 and one of
    // 3,392.
    out.resize(out.size() + kChunk);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + out.size() - kChunk);
    stream.avail_out = kChunk;
    code = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
    if (code == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Another member follows; its header is checked like the first one's.
      inflateReset(&stream);
      continue;
    }
    // `Z_OK` with the input used up and output room left means a cut-off stream, so it is reported
    // like `Z_BUF_ERROR`. When the chunk is full, more output may be pending and the loop goes on.
    if (code != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
      const std::string message = InflateMessage(stream, code == Z_OK ? Z_BUF_ERROR : code);
      inflateEnd(&stream);
      return Error(message);
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace tessivane::store
