/*
 * Turns UTF-8 strings into pixels with FreeType. Each face caches its rendered glyph bitmaps the
 * first time they are used, and measuring and drawing both go through one walk over the string
 * that applies kerning. Drawing first merges the glyph coverage into a private mask and then
 * blends that mask onto the canvas, so each pixel is blended once. The file also word-wraps text
 * and keeps three lazily built face sets, each tied to the scale it was last built for. FreeType
 * face creation and destruction share the library mutex.
 */
#include "draw/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/embedded.h"
#include "base/text.h"

namespace draw {

namespace {

// One FreeType library for the process. Creating and destroying faces on it is not thread-safe,
// so both happen under libraryLock (rendering with a face needs only that face).
std::mutex libraryLock;
// The library starts once, on first use, through a function-local static. If it fails to start, it
// stays null for the rest of the process and is never retried, so every later open() fails the
// same way.
FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return FT_Library(nullptr);
    return l;
  }();
  return lib;
}

// Any value other than kBold maps to the regular file.
std::string_view fontPath(Font font) {
  return font == Font::kBold ? "fonts/DejaVuSans-Bold.ttf" : "fonts/DejaVuSans.ttf";
}

// A rendered glyph: its hinted advance (26.6) and its coverage bitmap placed relative to the pen.
struct Glyph {
  FT_Pos advance = 0;
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<std::uint8_t> bits;  // rows * width, one byte per pixel
};

// Code points never outnumber bytes, so reserving s.size() is enough. An invalid sequence
// (decodeUtf8 returns 0) becomes U+FFFD and skips exactly one byte, so the loop always advances.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    std::size_t n = marvane::decodeUtf8(s, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(char32_t(cp));
    i += n;
  }
  return out;
}

}  // namespace

struct Face::Impl {
  FT_Face face = nullptr;
  int ascent = 0, descent = 0;
  // Glyphs are rendered once per face: with full hinting every advance is whole pixels, so a glyph
  // looks the same wherever the pen puts it.
  std::unordered_map<FT_UInt, Glyph> glyphs;

  ~Impl() {
    if (face) {
      std::lock_guard lock(libraryLock);
      FT_Done_Face(face);
    }
  }

  // A glyph that fails to load or render is still cached, with zero advance or an empty bitmap, so
  // it is not retried. References into an unordered_map stay valid across later inserts, so the
  // returned reference survives further lookups.
  const Glyph& glyph(FT_UInt index) {
    auto it = glyphs.find(index);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0) {
      g.advance = face->glyph->advance.x;
      if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& bm = face->glyph->bitmap;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.width = int(bm.width);
        g.rows = int(bm.rows);
        g.bits.resize(std::size_t(g.width) * std::size_t(g.rows));
        for (int r = 0; r < g.rows; ++r) {
          // A negative pitch means the rows are stored bottom-up, so they are read in reverse to
          // keep bits top row first.
          const unsigned char* src = bm.pitch >= 0 ? bm.buffer + std::ptrdiff_t(r) * bm.pitch
                                                   : bm.buffer + std::ptrdiff_t(g.rows - 1 - r) * -bm.pitch;
          std::copy_n(src, g.width, g.bits.begin() + std::ptrdiff_t(r) * g.width);
        }
      }
    }
    return glyphs.emplace(index, std::move(g)).first->second;
  }

  // Walks the string: calls place(glyph, pen) for each glyph with the pen in 26.6 before its
  // advance, kerning pairs from the font's kern table; returns the total advance.
  template <class Place>
  FT_Pos walk(std::string_view s, Place&& place) {
    FT_Pos pen = 0;
    FT_UInt prev = 0;
    bool kerning = FT_HAS_KERNING(face);
    // Glyph index 0 is the font's missing glyph. Kerning is skipped when either side of the pair
    // is 0.
    for (char32_t cp : decode(s)) {
      FT_UInt index = FT_Get_Char_Index(face, cp);
      if (kerning && prev != 0 && index != 0) {
        FT_Vector k{};
        if (FT_Get_Kerning(face, prev, index, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
      }
      const Glyph& g = glyph(index);
      place(g, pen);
      pen += g.advance;
      prev = index;
    }
    return pen;
  }
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

marvane::Result<Face> Face::open(Font font, double points, double scale) {
  // Written as !(scale > 0) so that NaN falls back to 1 as well.
  if (!(scale > 0)) scale = 1;
  auto bytes = embedded::read(fontPath(font));
  if (!bytes) return marvane::fail("font: " + std::string(fontPath(font)) + " is not built in");
  auto impl = std::make_unique<Impl>();
  {
    std::lock_guard lock(libraryLock);
    FT_Library lib = library();
    if (!lib) return marvane::fail("font: FreeType did not start");
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes->data()), FT_Long(bytes->size()), 0,
                           &impl->face) != 0) {
      // The face pointer is cleared so that ~Impl does not call FT_Done_Face on a face that was
      // never created.
      impl->face = nullptr;
      return marvane::fail("font: cannot read " + std::string(fontPath(font)));
    }
  }
  // Produces 26.6 points at 72 dpi, which equals pixels. For example, 12 pt at scale 1.5 gives 12
  // × 1.5 × 64 + 0.5 = 1152.5, which truncates to 1152 (18 px). Tiny sizes are held at 1/64.
  FT_F26Dot6 size = std::max<FT_F26Dot6>(1, FT_F26Dot6(points * scale * 64 + 0.5));
  if (FT_Set_Char_Size(impl->face, 0, size, 72, 72) != 0) return marvane::fail("font: cannot set the size");
  // Rounds up to whole pixels, so an ascender of 1100 (26.6) gives (1100 + 63) >> 6 = 18. The
  // descender is negative in FreeType, so it is negated first.
  impl->ascent = int((impl->face->size->metrics.ascender + 63) >> 6);
  impl->descent = int((-impl->face->size->metrics.descender + 63) >> 6);
  return Face(std::move(impl));
}

int Face::ascent() const { return impl_->ascent; }
int Face::descent() const { return impl_->descent; }
bool Face::hasGlyph(char32_t codePoint) const { return FT_Get_Char_Index(impl_->face, codePoint) != 0; }

int textWidth(const Face& face, std::string_view s) {
  FT_Pos adv = face.impl_->walk(s, [](const Glyph&, FT_Pos) {});
  // Rounds the total advance up, so 650/64 ≈ 10.2 px gives 11.
  return int((adv + 63) >> 6);
}

void text(Canvas& cv, const Face& face, std::string_view s, int x, int y, std::uint32_t color) {
  Color c = unpack(color);
  if (c.a == 0 || s.empty()) return;
  Face::Impl& f = *face.impl_;
  // The 4 extra columns and 2 extra rows leave room for the 1-pixel pen offset and for rounding
  // each glyph to whole pixels.
  int width = textWidth(face, s) + 4;
  int height = f.ascent + f.descent + 2;
  std::vector<std::uint8_t> mask(std::size_t(width) * std::size_t(height), 0);
  // The pen starts at (1, ascent + 1) of the mask; overlapping glyphs combine as coverage does.
  f.walk(s, [&](const Glyph& g, FT_Pos pen) {
    // (pen + 32) >> 6 rounds the 26.6 pen to the nearest pixel. For example, a pen of 650 gives
    // 682 >> 6 = 10.
    int ox = 1 + int((pen + 32) >> 6) + g.left;
    int oy = f.ascent + 1 - g.top;
    for (int r = 0; r < g.rows; ++r) {
      int my = oy + r;
      if (my < 0 || my >= height) continue;
      for (int col = 0; col < g.width; ++col) {
        int mx = ox + col;
        if (mx < 0 || mx >= width) continue;
        unsigned v = g.bits[std::size_t(r) * g.width + col];
        if (v == 0) continue;
        std::uint8_t& m = mask[std::size_t(my) * width + mx];
        // Combines coverage as 1 − (1 − a)(1 − b) in bytes. For example, 128 over 128 gives 128 +
        // 128 − 64 = 192, so overlaps never exceed 255.
        m = std::uint8_t(v + m - v * m / 255);
      }
    }
  });
  // Mask pixel (j, i) maps to canvas (x + j − 1, y + i − ascent − 1), which undoes the (1, ascent
  // + 1) pen offset. Each pixel is blended once, at its merged coverage.
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j)
      if (std::uint8_t v = mask[std::size_t(i) * width + j])
        blend(cv, x + j - 1, y + i - f.ascent - 1, c, v / 255.0);
}

std::vector<std::string> wrapText(const Face& face, std::string_view s, double maxWidth) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    // This point is reached only when the rest of the string is blank.
    if (start == i) break;
    std::string_view word = s.substr(start, i - start);
    if (current.empty()) {
      current = word;
      continue;
    }
    std::string joined = current + " " + std::string(word);
    // Each candidate line is measured whole, so kerning across the joining space counts. With
    // maxWidth 50, if "one two" measures 60, then "one" is pushed and "two" starts the next line.
    // A single over-wide word still becomes current and stands alone.
    if (textWidth(face, joined) > maxWidth) {
      lines.push_back(std::move(current));
      current = word;
    } else {
      current = std::move(joined);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// A function-local static, so the mutex is built on first use and shared by every caller.
std::mutex& drawLock() {
  static std::mutex m;
  return m;
}

namespace {

double normalScale(double s) { return s > 0 ? s : 1; }

}  // namespace

// Scales are compared exactly. reset() runs before the new faces are opened, so the old faces are
// destroyed (their pointer becomes invalid), and a failed open leaves the cache empty, so the next
// call tries again.
const OverlayFaces* faces(double scale) {
  static std::optional<OverlayFaces> set;
  scale = normalScale(scale);
  if (set && set->scale == scale) return &*set;
  set.reset();
  auto pill = Face::open(Font::kBold, 12, scale);
  auto cap = Face::open(Font::kBold, 9.5, scale);
  auto small = Face::open(Font::kBold, 8, scale);
  if (!pill || !cap || !small) return nullptr;
  set.emplace(OverlayFaces{scale, std::move(*pill), std::move(*cap), std::move(*small)});
  return &*set;
}

const MenuFaces* menuFaces(double scale) {
  static std::optional<MenuFaces> set;
  scale = normalScale(scale);
  if (set && set->scale == scale) return &*set;
  set.reset();
  auto title = Face::open(Font::kBold, 15, scale);
  auto list = Face::open(Font::kBold, 11.5, scale);
  auto small = Face::open(Font::kBold, 9, scale);
  auto body = Face::open(Font::kRegular, 9.5, scale);
  if (!title || !list || !small || !body) return nullptr;
  set.emplace(MenuFaces{scale, std::move(*title), std::move(*list), std::move(*small), std::move(*body)});
  return &*set;
}

const NoticeFaces* noticeFaces(double scale) {
  static std::optional<NoticeFaces> set;
  scale = normalScale(scale);
  if (set && set->scale == scale) return &*set;
  set.reset();
  auto title = Face::open(Font::kBold, 15, scale);
  auto tip = Face::open(Font::kBold, 11.5, scale);
  auto small = Face::open(Font::kBold, 9, scale);
  auto body = Face::open(Font::kRegular, 9.5, scale);
  auto keys = Face::open(Font::kBold, 11.5, scale);
  if (!title || !tip || !small || !body || !keys) return nullptr;
  set.emplace(NoticeFaces{scale, std::move(*title), std::move(*tip), std::move(*small), std::move(*body),
                          std::move(*keys)});
  return &*set;
}

}  // namespace draw
