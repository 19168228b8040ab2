/*
 * Writes whole ZIP archives into a string. For each entry, pack stores or deflates the contents
 * and computes their CRC-32 and true size. buildZip then appends the local header and data, and
 * builds the matching central-directory record in a second buffer that goes after all entries,
 * followed by the end record. Both headers get their shared fields from common, so the two always
 * agree. Any value too large for its 16- or 32-bit field ends the process through die instead of
 * producing an archive.
 */
#include "zip_builder.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <zlib.h>

namespace vendorsim {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;                // 2.0: deflate and folders
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;     // host 3 = UNIX
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kDosTime = (12 << 11);              // 12:00:00
constexpr uint16_t kDosDate = ((2025 - 1980) << 9) | (6 << 5) | 1;  // 2025-06-01
constexpr size_t kPiece = 1 << 20;

// Any archive that cannot be built aborts, so callers never get a partial result to check.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "vendorsim: cannot build the ZIP: %s\n", what);
  std::abort();
}

// ZIP stores fields little-endian: put16(out, 0x0814) appends 0x14, then 0x08.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// With no ZIP64, every size and offset must fit 32 bits: 4294967295 passes, 4294967296 aborts.
uint32_t narrow(uint64_t v, const char* what) {
  if (v > 0xffffffffu) die(what);
  return static_cast<uint32_t>(v);
}

struct Packed {
  std::string bytes;  // as stored in the archive
  uint32_t crc = 0;
  uint64_t size = 0;  // true uncompressed size
};

// Feeds the contents in pieces to deflate (raw, no zlib header, as ZIP wants it).
class Deflater {
 public:
  // Run-length matching is enough for runs of zeros and makes 1600 MiB of them take two seconds, not five.
  explicit Deflater(bool runs = false) {
    // Negative window bits make deflate produce a raw stream without the zlib header and trailer.
    // The memory level is 8.
    if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, runs ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
      die("deflateInit2");
  }
  ~Deflater() { deflateEnd(&z_); }
  // Consumes the whole piece. The loop keeps draining while the buffer comes back full and, on the
  // last piece, until Z_STREAM_END so the stream is properly terminated.
  void feed(std::string_view piece, bool last, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    char buf[1 << 16];
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) die("deflate");
      out.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
  }

 private:
  z_stream z_{};
};

// Folder entries keep an empty body, CRC 0 and size 0. Zero-fill entries never hold more than one
// 1 MiB piece of zeros at a time.
Packed pack(const ZipEntry& e) {
  Packed p;
  if (e.directory) return p;
  if (e.zeroFill) {
    const std::string zeros(kPiece, '\0');
    const uint32_t pieceCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kPiece));
    uint64_t left = *e.zeroFill;
    Deflater d(true);
    p.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    // The do-while runs at least once, so a zeroFill of 0 still sends one empty final piece and
    // deflate closes a valid empty stream.
    do {
      size_t n = left < kPiece ? static_cast<size_t>(left) : kPiece;
      left -= n;
      // A full piece's CRC is computed once and merged with crc32_combine, so 1600 MiB costs 1600
      // combines, not 1600 MiB of hashing. A shorter final piece is hashed directly.
      p.crc = n == kPiece ? static_cast<uint32_t>(crc32_combine(p.crc, pieceCrc, static_cast<z_off_t>(n)))
                          : static_cast<uint32_t>(crc32(p.crc, reinterpret_cast<const Bytef*>(zeros.data()), n));
      if (e.compress) d.feed(std::string_view(zeros.data(), n), left == 0, p.bytes);
      else p.bytes.append(zeros.data(), n);
    } while (left > 0);
    p.size = *e.zeroFill;
    return p;
  }
  p.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
  p.size = e.data.size();
  if (e.compress) {
    Deflater d;
    d.feed(e.data, true, p.bytes);
  } else {
    p.bytes = e.data;
  }
  return p;
}

uint32_t externalAttributes(const ZipEntry& e) {
  // The upper 16 bits hold the UNIX mode, which readers use because "made by" names UNIX. The
  // directory test comes first, so it wins if both flags are set.
  if (e.directory) return (040755u << 16) | 0x10;  // plus the MS-DOS folder bit
  if (e.symlink) return 0120777u << 16;
  return 0100644u << 16;
}

// The fields shared by the local and the central header, from "version needed" to the name length.
void common(std::string& out, const ZipEntry& e, const Packed& p) {
  put16(out, kVersionNeeded);
  put16(out, kFlagUtf8);
  // Method 8 is deflate and 0 is stored. Folders are always stored because pack gives them no
  // bytes.
  put16(out, e.compress && !e.directory ? 8 : 0);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, p.crc);
  put32(out, narrow(p.bytes.size(), "compressed entry above 4 GiB"));
  // Only the uncompressed size can lie; the CRC and compressed size stay true.
  put32(out, e.lieSize ? *e.lieSize : narrow(p.size, "entry above 4 GiB"));
  if (e.name.size() > 0xffff) die("name too long");
  put16(out, static_cast<uint16_t>(e.name.size()));
  put16(out, 0);  // extra field length
}

}  // namespace

std::string buildZip(const std::vector<ZipEntry>& entries) {
  if (entries.size() > 0xffff) die("too many entries");
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    Packed p = pack(e);
    // The offset is taken before the local header is written, so the central record points at it.
    uint32_t offset = narrow(out.size(), "archive above 4 GiB");
    put32(out, kLocalSig);
    common(out, e, p);
    out += e.name;
    out += p.bytes;

    put32(central, kCentralSig);
    put16(central, kVersionMadeBy);
    common(central, e, p);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    put32(central, externalAttributes(e));
    put32(central, offset);
    central += e.name;
  }
  uint32_t centralOffset = narrow(out.size(), "archive above 4 GiB");
  out += central;
  put32(out, kEndSig);
  // Both disk numbers are 0 because the archive is a single disk. The entry counts fit 16 bits
  // thanks to the check at the top.
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, narrow(central.size(), "central directory above 4 GiB"));
  put32(out, centralOffset);
  put16(out, 0);  // comment length
  return out;
}

std::string buildZipBomb(const std::string& name, uint64_t zeroBytes) {
  ZipEntry e;
  e.name = name;
  e.compress = true;
  e.zeroFill = zeroBytes;
  return buildZip({e});
}

}  // namespace vendorsim
