/*
 * Checks the gzip functions from two sides. The round-trip cases take a packed blob apart, compare
 * its header, CRC-32 and length with values worked out here, and then unpack it. The other cases
 * give `UnpackAsset` whole, joined, cut and altered blobs and compare the content or the exact
 * error message, quoted entry name included.
 */
#include "store/gzip.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "store/asset_store.h"

namespace tessivane::store {
namespace {

const std::string kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// Reads from the highest byte down: `15 00 00 00` gives 21. The cast to `unsigned char` keeps
// bytes from 0x80 up from being sign-extended into the value.
std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Pseudo-random bytes: compress poorly, so the streams span several inflate chunks.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    // The fixed start value gives the same bytes on every run, and unsigned overflow simply wraps.
    // The top byte is used because the low bits of such a generator repeat quickly.
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct RoundTripCase {
  std::string label;
  std::string data;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class GzipRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(GzipRoundTripTest, BareHeaderDeflateDataAndTrailer) {
  const std::string& data = GetParam().data;
  const std::string blob = GzipPack(data);

  // 10 header bytes and 8 trailer bytes. A shorter blob would put the offsets below outside the
  // string, so the test stops here.
  ASSERT_GE(blob.size(), kHeader.size() + 8);
  EXPECT_EQ(blob.substr(0, kHeader.size()), kHeader);
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), data.size());
  EXPECT_EQ(LittleEndian32(blob, blob.size() - 8), crc);
  EXPECT_EQ(LittleEndian32(blob, blob.size() - 4), data.size());
  EXPECT_EQ(GzipPack(data), blob) << "packing is not reproducible";

  const Result<std::string> unpacked = GzipUnpack(blob);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  EXPECT_EQ(unpacked.value(), data);
}

// The two long contents make `GzipUnpack` grow its output repeatedly: 300,000 bytes need five
// chunks of 65,536 and 200,000 need four. `nul_bytes` states its length so that the embedded NULs
// count.
INSTANTIATE_TEST_SUITE_P(
    Contents, GzipRoundTripTest,
    testing::Values(RoundTripCase{"empty", ""}, RoundTripCase{"text", "<html></html>"},
                    RoundTripCase{"nul_bytes", std::string("nul\0bytes\0", 10)},
                    RoundTripCase{"repetitive", std::string(300000, 'a')},
                    RoundTripCase{"noise", Noise(200000)}));

std::string Damaged(std::string blob, std::size_t at) {
  // XOR with a nonzero value changes the byte whatever it held before.
  blob[at] = static_cast<char>(blob[at] ^ 0x55);
  return blob;
}

struct UnpackCase {
  std::string label;
  std::string blob;
  std::string name;
  std::string error;  // empty: unpacks to `content`
  std::string content;
};

// Googletest shows this label for a case instead of the raw bytes of its blob.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.label; }

class UnpackAssetTest : public testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackAssetTest, UnpacksOrNamesTheEntryAndTheCause) {
  const UnpackCase& c = GetParam();
  const Result<std::string> unpacked = UnpackAsset(c.blob, c.name);
  if (c.error.empty()) {
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    EXPECT_EQ(unpacked.value(), c.content);
  } else {
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().message(), c.error);
  }
}

const std::string kText = "{\"temperature\": 21.5}";
const std::string kBlob = GzipPack(kText);

std::string ZlibWrapped(const std::string& data) {
  // Room for the worst case; `compress` then sets `size` to the length it really wrote. The result
  // carries a zlib header, which the gzip-only mode must refuse.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

// The trailer holds 4 bytes of CRC-32 and 4 of length. Cutting 3 bytes leaves the length
// incomplete, altering `size() - 6` hits the CRC and altering `size() - 2` hits the length. Bytes
// after a finished member are read as the next member's header, so `junk!junk!` fails the header
// check.
INSTANTIATE_TEST_SUITE_P(
    Blobs, UnpackAssetTest,
    testing::Values(UnpackCase{"whole", kBlob, "a.json", "", kText},
                    UnpackCase{"two_members", kBlob + GzipPack("more"), "a.json", "",
                               kText + "more"},
                    UnpackCase{"empty", "", "a.json", R"(Read "a.json": unexpected EOF)", ""},
                    UnpackCase{"truncated", kBlob.substr(0, kBlob.size() - 3), "a.json",
                               R"(Read "a.json": unexpected EOF)", ""},
                    UnpackCase{"bad_magic", Damaged(kBlob, 0), "a.json",
                               R"(Read "a.json": incorrect header check)", ""},
                    UnpackCase{"bad_crc", Damaged(kBlob, kBlob.size() - 6), "a.json",
                               R"(Read "a.json": incorrect data check)", ""},
                    UnpackCase{"bad_length", Damaged(kBlob, kBlob.size() - 2), "a.json",
                               R"(Read "a.json": incorrect length check)", ""},
                    UnpackCase{"zlib_not_gzip", ZlibWrapped(kText), "a.json",
                               R"(Read "a.json": incorrect header check)", ""},
                    UnpackCase{"garbage_after_member", kBlob + "junk!junk!", "a.json",
                               R"(Read "a.json": incorrect header check)", ""},
                    UnpackCase{"name_is_quoted", "", "dir\\odd \"name\"\n",
                               R"(Read "dir\\odd \"name\"\n": unexpected EOF)", ""}));

}  // namespace
}  // namespace tessivane::store
