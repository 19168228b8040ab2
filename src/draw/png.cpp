/*
 * Turns a canvas into PNG bytes and back, reads and writes those bytes as files, and checks a
 * canvas against a reference picture. Encoding writes the canvas bytes unchanged as 8-bit RGBA
 * rows with no row filtering. Decoding accepts only 8-bit RGB or RGBA without interlacing and
 * undoes all five row filters; RGB pixels get alpha 255. matchesPng reads the reference through
 * readPng and decodePng. On a mismatch it saves the actual picture and a diff picture through
 * writePng and encodePng.
 */
#include "draw/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace draw {

namespace {

// The explicit length keeps all eight signature bytes in the view.
constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

// PNG stores every integer big-endian, most significant byte first.
void putU32(std::string& out, std::uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// Big-endian read of four bytes at `at`; the caller must make sure they exist.
std::uint32_t getU32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A chunk is its data length, then type and data, then a CRC-32 over type and data only. Building
// `body` lets one crc32 call cover both.
void putChunk(std::string& out, std::string_view type, std::string_view data) {
  putU32(out, std::uint32_t(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  putU32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Returns whichever of left (a), above (b) and upper-left (c) is closest to a + b - c, with ties
// going to a, then b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so it returns c.
int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::string encodePng(const Canvas& cv) {
  std::string out(kSignature);
  std::string header;
  putU32(header, std::uint32_t(cv.width()));
  putU32(header, std::uint32_t(cv.height()));
  // The 13-byte header is width and height, then bit depth 8, colour type 6, compression 0, filter
  // 0 and interlace 0.
  header += std::string{char(8), char(6), char(0), char(0), char(0)};  // depth 8, RGBA, no interlace
  putChunk(out, "IHDR", header);

  // Filter type 0 (none) on every row: these files are small and only need to be exact.
  std::string raw;
  // Each row is one filter byte followed by stride() pixel bytes.
  raw.reserve(std::size_t(cv.height()) * (std::size_t(cv.stride()) + 1));
  for (int y = 0; y < cv.height(); ++y) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(cv.at(0, y)), std::size_t(cv.stride()));
  }
  // compressBound is the worst-case size; compress2 lowers `size` to the real length, and the
  // string is cut to that.
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  packed.resize(size);
  putChunk(out, "IDAT", packed);
  putChunk(out, "IEND", {});
  return out;
}

marvane::Result<Canvas> decodePng(std::string_view bytes) {
  if (bytes.substr(0, 8) != kSignature) return marvane::fail("png: not a PNG file");
  std::size_t at = 8;
  int width = 0, height = 0, channels = 0;
  std::string idat;
  bool ended = false;
  while (!ended) {
    // Besides its data, each chunk has 12 framing bytes: length, type and CRC.
    if (at + 12 > bytes.size()) return marvane::fail("png: cut short");
    std::uint32_t len = getU32(bytes, at);
    // The check is written as a subtraction so at + 12 + len cannot overflow. The check above
    // guarantees at + 12 <= size.
    if (len > bytes.size() - at - 12) return marvane::fail("png: chunk runs past the end");
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view data = bytes.substr(at + 8, len);
    std::uint32_t crc = getU32(bytes, at + 8 + len);
    // The CRC starts at the type (at + 4) and covers len + 4 bytes.
    if (crc != crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), uInt(len + 4)))
      return marvane::fail("png: bad checksum in chunk " + std::string(type));
    // Chunk order is not enforced: unknown types are skipped after their CRC check, and a later
    // IHDR overrides an earlier one.
    if (type == "IHDR") {
      if (len != 13) return marvane::fail("png: bad header");
      std::uint32_t w = getU32(data, 0), h = getU32(data, 4);
      auto depth = std::uint8_t(data[8]), colour = std::uint8_t(data[9]), interlace = std::uint8_t(data[12]);
      if (depth != 8 || (colour != 6 && colour != 2) || interlace != 0)
        return marvane::fail("png: only 8-bit RGB or RGBA without interlacing is read");
      // The 16384 cap keeps int(w) valid and width * height * 4 at 1 GiB or less.
      if (w == 0 || h == 0 || w > 1 << 14 || h > 1 << 14) return marvane::fail("png: unsupported size");
      width = int(w);
      height = int(h);
      channels = colour == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      idat.append(data);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + len;
  }
  if (channels == 0) return marvane::fail("png: no header");

  // Example: a 3-pixel-wide RGB image has rowBytes 9, so each row is 10 bytes in `raw`.
  std::size_t rowBytes = std::size_t(width) * channels;
  std::string raw(std::size_t(height) * (rowBytes + 1), '\0');
  uLongf rawSize = uLongf(raw.size());
  // The data must inflate to exactly the expected size. A shorter result fails the size check, and
  // a longer one makes uncompress report Z_BUF_ERROR.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                 uLong(idat.size())) != Z_OK ||
      rawSize != raw.size())
    return marvane::fail("png: bad image data");

  // `prev` starts as zeros, so the first row sees 0 above it.
  std::vector<std::uint8_t> prev(rowBytes, 0), cur(rowBytes, 0);
  Canvas cv(width, height);
  for (int y = 0; y < height; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(raw.data()) + std::size_t(y) * (rowBytes + 1);
    int filter = src[0];
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // a is the same channel one pixel to the left and c is the same channel one pixel up and to
      // the left; both are 0 in the first pixel.
      int a = i >= std::size_t(channels) ? cur[i - channels] : 0;
      int b = prev[i];
      int c = i >= std::size_t(channels) ? prev[i - channels] : 0;
      int x = src[1 + i];
      switch (filter) {
        case 0: break;
        case 1: x += a; break;
        case 2: x += b; break;
        // Integer division floors the average, as the format requires.
        case 3: x += (a + b) / 2; break;
        case 4: x += paeth(a, b, c); break;
        default: return marvane::fail("png: bad row filter");
      }
      // The uint8_t cast wraps the sum modulo 256, which the filters rely on.
      cur[i] = std::uint8_t(x);
    }
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = cv.at(x, y);
      const std::uint8_t* q = cur.data() + std::size_t(x) * channels;
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
      p[3] = channels == 4 ? q[3] : 255;
    }
    // The decoded row becomes `prev`. `cur` is fully overwritten on the next row, so its stale
    // contents do not matter.
    std::swap(prev, cur);
  }
  return cv;
}

marvane::Status writePng(const std::filesystem::path& file, const Canvas& cv) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string bytes = encodePng(cv);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  // close() flushes, so a failure to open, write or flush all show up in the stream state checked
  // here.
  if (!out) return marvane::fail("png: cannot write " + file.string());
  return {};
}

marvane::Result<Canvas> readPng(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return marvane::fail("png: cannot open " + file.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  auto cv = decodePng(buf.str());
  // The decode error is wrapped with the file name.
  if (!cv) return marvane::fail(marvane::Error::wrap(file.string(), cv.error()));
  return cv;
}

// A pixel matches when each of its four channels differs from the reference by at most
// `tolerance`.
marvane::Status matchesPng(const Canvas& cv, const std::filesystem::path& reference,
                           const std::filesystem::path& outDir, int tolerance) {
  std::string stem = reference.stem().string();
  std::error_code ec;
  // `ec` swallows a directory-creation error, so that failure only shows up as writePng failing.
  // The callers below discard that status.
  auto saveActual = [&]() -> marvane::Status {
    std::filesystem::create_directories(outDir, ec);
    return writePng(outDir / (stem + ".actual.png"), cv);
  };
  auto ref = readPng(reference);
  if (!ref) {
    (void)saveActual();
    return marvane::fail(marvane::Error::wrap("picture " + stem + " has no reference", ref.error()));
  }
  if (ref->width() != cv.width() || ref->height() != cv.height()) {
    (void)saveActual();
    return marvane::fail("picture " + stem + " is " + std::to_string(cv.width()) + "x" + std::to_string(cv.height()) +
                         ", its reference " + std::to_string(ref->width()) + "x" + std::to_string(ref->height()));
  }
  Canvas diff(cv.width(), cv.height());
  long differing = 0;
  for (int y = 0; y < cv.height(); ++y)
    for (int x = 0; x < cv.width(); ++x) {
      const std::uint8_t* a = cv.at(x, y);
      const std::uint8_t* b = ref->at(x, y);
      bool same = true;
      for (int i = 0; i < 4; ++i) same = same && std::abs(int(a[i]) - int(b[i])) <= tolerance;
      std::uint8_t* d = diff.at(x, y);
      if (same) {
        // In the diff, matching pixels show the reference colour at a quarter of its value, fully
        // opaque; differing pixels are pure red.
        for (int i = 0; i < 3; ++i) d[i] = std::uint8_t(b[i] / 4);
        d[3] = 255;
      } else {
        ++differing;
        d[0] = 255, d[1] = 0, d[2] = 0, d[3] = 255;
      }
    }
  // The actual and diff pictures are written only when at least one pixel differs.
  if (differing == 0) return {};
  (void)saveActual();
  (void)writePng(outDir / (stem + ".diff.png"), diff);
  return marvane::fail("picture " + stem + ": " + std::to_string(differing) + " pixels differ from the reference (see " +
                       (outDir / (stem + ".diff.png")).string() + ")");
}

}  // namespace draw
