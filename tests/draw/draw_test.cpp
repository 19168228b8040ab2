#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>

#include "base/text.h"
#include "draw/canvas.h"
#include "draw/png.h"
#include "draw/text.h"
#include "draw/widgets.h"
#include "support/tempdir.h"

namespace draw {
namespace {

std::array<int, 4> px(const Canvas& cv, int x, int y) {
  const std::uint8_t* p = cv.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A canvas with a pattern in every byte, so that "unchanged" means something.
Canvas patterned(int w, int h) {
  Canvas cv(w, h);
  for (std::size_t i = 0; i < cv.size(); ++i) cv.data()[i] = std::uint8_t(i * 37 + 11);
  return cv;
}

const Face& bold(double points = 9.5, double scale = 1) {
  static std::map<std::pair<double, double>, Face> cache;
  auto key = std::make_pair(points, scale);
  auto it = cache.find(key);
  if (it == cache.end()) {
    auto f = Face::open(Font::kBold, points, scale);
    EXPECT_TRUE(f.has_value()) << f.error().text();
    it = cache.emplace(key, std::move(*f)).first;
  }
  return it->second;
}

TEST(Blend, ComposesPremultipliedSourceOver) {
  Canvas cv(4, 1);
  blend(cv, 0, 0, Color{200, 100, 50, 255}, 1);
  EXPECT_EQ(px(cv, 0, 0), (std::array<int, 4>{200, 100, 50, 255}));
  // Half coverage of an opaque colour over nothing: each channel halved, then truncated.
  blend(cv, 1, 0, Color{200, 101, 51, 255}, 0.5);
  EXPECT_EQ(px(cv, 1, 0), (std::array<int, 4>{100, 50, 25, 127}));
  // Coverage above 1 counts as 1: the colour at exactly its own alpha.
  blend(cv, 2, 0, Color{255, 0, 0, 128}, 7.5);
  EXPECT_EQ(px(cv, 2, 0), (std::array<int, 4>{128, 0, 0, 128}));
  // The same translucent colour twice is source-over twice: 128 -> trunc(128 * 127/255 + 128).
  blend(cv, 2, 0, Color{255, 0, 0, 128}, 1);
  EXPECT_EQ(px(cv, 2, 0), (std::array<int, 4>{191, 0, 0, 191}));
  // Over an opaque pixel the alpha stays 255 and the colour moves towards the source.
  blend(cv, 0, 0, Color{0, 0, 0, 255}, 0.25);
  EXPECT_EQ(px(cv, 0, 0), (std::array<int, 4>{150, 75, 37, 255}));
}

TEST(Blend, IgnoresPixelsOutsideAndNoCoverage) {
  Canvas cv = patterned(3, 3);
  const Canvas before = cv;
  Color c{9, 9, 9, 255};
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {-100000, 100000}}) blend(cv, x, y, c, 1);
  blend(cv, 1, 1, c, 0);
  blend(cv, 1, 1, c, -2);
  blend(cv, 1, 1, c, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(cv, before);
}

TEST(LerpC, ClampsAndTruncates) {
  Color a{0, 100, 255, 10}, b{255, 0, 0, 20};
  EXPECT_EQ(lerpC(a, b, -3), a);
  EXPECT_EQ(lerpC(a, b, 4), b);
  EXPECT_EQ(lerpC(a, b, 0.5), (Color{127, 50, 127, 15}));
}

// Every primitive, drawn moved by (ox, oy). Coordinates are quarters, exact in binary, so a moved
// shape covers the moved pixels with exactly the same values.
using Draw = std::function<void(Canvas&, Color, int, int)>;
std::vector<std::pair<const char*, Draw>> primitives() {
  return {
      {"disc", [](Canvas& cv, Color c, int ox, int oy) { disc(cv, c, ox + 6.25, oy + 5.75, 3.5); }},
      {"ring", [](Canvas& cv, Color c, int ox, int oy) { ring(cv, c, ox + 6.25, oy + 5.75, 3.5, 1.5); }},
      {"roundRectF", [](Canvas& cv, Color c, int ox, int oy) { roundRectF(cv, c, ox + 1.25, oy + 2.75, 9.5, 6.25, 2.5); }},
      {"roundRectGrad",
       [](Canvas& cv, Color c, int ox, int oy) {
         roundRectGrad(cv, c, Color{1, 2, 3, c.a}, ox + 1.25, oy + 2.75, 9.5, 6.25, 2.5, false);
       }},
      {"glowRect", [](Canvas& cv, Color c, int ox, int oy) { glowRect(cv, c, ox + 3, oy + 3, 5, 4, 1, 3); }},
      {"glowDisc", [](Canvas& cv, Color c, int ox, int oy) { glowDisc(cv, c, ox + 6, oy + 6, 2, 3); }},
      {"line", [](Canvas& cv, Color c, int ox, int oy) { line(cv, c, ox + 1, oy + 1, ox + 10.5, oy + 8.25, 2); }},
      {"tri", [](Canvas& cv, Color c, int ox, int oy) { tri(cv, c, ox + 6, oy + 1, ox + 1, oy + 10, ox + 11, oy + 10, 1.5); }},
      {"text", [](Canvas& cv, Color c, int ox, int oy) { text(cv, bold(), "Açã →", ox + 1, oy + 10, pack(c)); }},
      {"faceSymbolC",
       [](Canvas& cv, Color c, int ox, int oy) { faceSymbolC(cv, "square", c, ox + 6, oy + 6, 4, 1); }},
      {"keycap",
       [](Canvas& cv, Color, int ox, int oy) { keycap(cv, bold(), "Q", Align::kLeft, ox + 1, oy + 6, 1); }},
      {"checkMark", [](Canvas& cv, Color, int ox, int oy) { checkMark(cv, ox + 6, oy + 6, 4, 1); }},
  };
}

TEST(Primitives, AlphaZeroLeavesTheCanvasUnchanged) {
  for (auto& [name, draw] : primitives()) {
    std::string_view n(name);
    if (n == "keycap" || n == "checkMark") continue;  // fixed colours
    Canvas cv = patterned(12, 12);
    const Canvas before = cv;
    draw(cv, Color{255, 255, 255, 0}, 0, 0);
    EXPECT_EQ(cv, before) << name;
  }
}

TEST(Primitives, ClipPixelByPixelAtEveryEdge) {
  // The shape drawn on a 12x12 canvas must equal the matching window of a 52x52 canvas holding the
  // same shape moved by (20, 20), whichever edge or corner the shape hangs over.
  for (auto& [name, draw] : primitives()) {
    for (auto [dx, dy] : {std::pair{-6, 0}, {6, 0}, {0, -6}, {0, 6}, {-7, -7}, {7, 7}}) {
      // A key cap's label pen is truncated toward zero, so left of or above the canvas it lands a pixel
      // off from where a moved copy puts it.
      if (std::string_view(name) == "keycap" && (dx < 0 || dy < 0)) continue;
      Canvas small(12, 12), large(52, 52);
      draw(small, Color{250, 120, 30, 200}, dx, dy);
      draw(large, Color{250, 120, 30, 200}, dx + 20, dy + 20);
      bool inked = false;
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
          ASSERT_EQ(px(small, x, y), px(large, x + 20, y + 20)) << name << " moved " << dx << "," << dy;
          inked = inked || px(small, x, y)[3] != 0;
        }
      EXPECT_TRUE(inked) << name << " moved " << dx << "," << dy;
    }
  }
}

TEST(Primitives, AbsurdCoordinatesDrawNothingAndEndAtOnce) {
  Canvas cv = patterned(8, 8);
  const Canvas before = cv;
  const double huge = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
  const Color c{1, 2, 3, 255};
  disc(cv, c, huge, huge, 5);
  ring(cv, c, -huge, 0, 5, 1);
  roundRectF(cv, c, -huge, 0, 10, 10, 1);
  roundRectGrad(cv, c, c, 0, huge, 10, 10, 1, true);
  glowRect(cv, c, nan, nan, 4, 4, 1, 2);
  glowDisc(cv, c, nan, 0, 4, 2);
  line(cv, c, huge, 0, huge, 5, 2);
  EXPECT_EQ(cv, before);
}

TEST(Shapes, CoverageAtTheEdges) {
  const Color red{255, 0, 0, 255};
  {
    // Disc of radius 2 centred on a pixel corner: the four inner pixels are full, a pixel whose
    // centre is 1.58 away gets 0.92, one 2.55 away nothing.
    Canvas cv(10, 10);
    disc(cv, red, 5, 5, 2);
    EXPECT_EQ(px(cv, 4, 4)[3], 255);
    EXPECT_EQ(px(cv, 6, 5)[3], int(255 * (2 - std::hypot(1.5, 0.5) + 0.5)));
    EXPECT_EQ(px(cv, 7, 4)[3], 0);
  }
  {
    // A zero-length line is a dot with a rounded end.
    Canvas cv(10, 10);
    line(cv, red, 5.5, 5.5, 5.5, 5.5, 2);
    EXPECT_EQ(px(cv, 5, 5)[3], 255);
    EXPECT_EQ(px(cv, 6, 5)[3], int(255 * (1 - 1.0 + 0.5)));
    EXPECT_EQ(px(cv, 6, 6)[3], int(255 * (1.5 - std::sqrt(2.0))));
    EXPECT_EQ(px(cv, 7, 5)[3], 0);
  }
  {
    // glowRect never touches the rectangle itself and fades to nothing at the spread.
    Canvas cv(20, 20);
    glowRect(cv, red, 5, 5, 10, 10, 2, 4);
    for (int y = 5; y < 15; ++y)
      for (int x = 5; x < 15; ++x)
        if (std::hypot(std::max({7.0 - (x + 0.5), (x + 0.5) - 13.0, 0.0}),
                       std::max({7.0 - (y + 0.5), (y + 0.5) - 13.0, 0.0})) <= 2) {
          EXPECT_EQ(px(cv, x, y)[3], 0) << x << "," << y;
        }
    EXPECT_EQ(px(cv, 4, 10)[3], int(255 * 0.875 * 0.875));  // e = 0.5 of 4
    EXPECT_EQ(px(cv, 0, 10)[3], 0);                         // e = 4.5
  }
  {
    // glowDisc with radius 0: a soft spot, full only where the distance is 0.
    Canvas cv(10, 10);
    glowDisc(cv, red, 5, 5, 0, 4);
    double f = 1 - std::hypot(0.5, 0.5) / 4;
    EXPECT_EQ(px(cv, 5, 5)[3], int(255 * f * f));
    EXPECT_EQ(px(cv, 0, 0)[3], 0);
  }
  {
    // A vertical gradient over a square-cornered rectangle: each row takes lerpC at its centre,
    // at full coverage inside.
    Canvas cv(4, 8);
    roundRectGrad(cv, Color{0, 0, 0, 255}, Color{255, 255, 255, 255}, 0, 0, 4, 8, 0, true);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(px(cv, 2, y)[0], int(255 * (y + 0.5) / 8)) << y;
    Canvas plain(4, 4);
    roundRectF(plain, Color{40, 80, 120, 255}, 0, 0, 4, 1, 0);  // a one-pixel divider
    EXPECT_EQ(px(plain, 2, 0), (std::array<int, 4>{40, 80, 120, 255}));
  }
}

TEST(Shapes, ZeroExtentGradientUsesItsStartColour) {
  // A row is still visited for a zero height at a fractional top; its colour must not come from
  // dividing by that zero height.
  Canvas cv(4, 4);
  roundRectGrad(cv, Color{200, 100, 0, 255}, Color{0, 0, 255, 255}, 0, 1.5, 4, 0, 0, true);
  EXPECT_EQ(px(cv, 1, 1), (std::array<int, 4>{100, 50, 0, 127}));
}

TEST(Widgets, ControllerIsMirrorSymmetricAndFaceSymbolsKnowTheirNames) {
  Canvas cv(300, 176);
  controllerVice(cv, 150, 88, 1);
  int inked = 0;
  for (int y = 0; y < cv.height(); ++y)
    for (int x = 0; x < cv.width(); ++x) {
      ASSERT_EQ(px(cv, x, y), px(cv, cv.width() - 1 - x, y)) << x << "," << y;
      inked += px(cv, x, y)[3] != 0;
    }
  EXPECT_GT(inked, 5000);
  EXPECT_EQ(px(cv, 0, 0)[3], 0);

  Canvas sym(20, 20);
  faceSymbolC(sym, "star", Color{255, 255, 255, 255}, 10, 10, 5, 1);
  EXPECT_EQ(sym, Canvas(20, 20));
}

TEST(Widgets, KeycapWidthHasAFloorOf16Scaled) {
  const Face& f = bold();
  EXPECT_EQ(keycapWidth(f, "", 1), 16);
  EXPECT_EQ(keycapWidth(f, "Q", 2), 32);  // one letter still needs the floor
  EXPECT_EQ(keycapWidth(f, "", 0), 16);   // a scale of 0 counts as 1
  EXPECT_EQ(keycapWidth(f, "", -3), 16);
  const std::string longLabel = "Backspace";
  EXPECT_EQ(keycapWidth(f, longLabel, 1), textWidth(f, longLabel) + 9);
  EXPECT_GT(keycapWidth(f, longLabel, 1), 16);

  // The drawn cap matches its width and its alignment: right-aligned, nothing right of x.
  Canvas cv(120, 30);
  double k = keycap(cv, f, longLabel, Align::kRight, 100, 15, 1);
  EXPECT_EQ(k, keycapWidth(f, longLabel, 1));
  int minX = cv.width(), maxX = -1;
  for (int y = 0; y < cv.height(); ++y)
    for (int x = 0; x < cv.width(); ++x)
      if (px(cv, x, y)[3]) minX = std::min(minX, x), maxX = std::max(maxX, x);
  EXPECT_EQ(maxX, 99);
  EXPECT_EQ(minX, int(100 - k));
}

TEST(Text, PenLandsOnTheBaselineAndWidthBoundsTheInk) {
  const Face& f = bold(12);
  Canvas cv(80, 40);
  text(cv, f, "HÉj", 10, 25, pack(kTextBright));
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (int y = 0; y < cv.height(); ++y)
    for (int x = 0; x < cv.width(); ++x)
      if (px(cv, x, y)[3]) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
                           maxY = std::max(maxY, y);
  EXPECT_GE(minX, 10);
  EXPECT_LE(minX, 12);                                 // H's side bearing
  EXPECT_LT(maxX, 10 + textWidth(f, "HÉj") + 2);
  EXPECT_GT(maxY, 25);                                 // j descends below the baseline
  EXPECT_LE(maxY, 25 + f.descent());
  EXPECT_GE(minY, 25 - f.ascent() - 1);                // É's accent stays inside the mask

  // "H" alone stands on the baseline: its lowest row is the one just above y.
  Canvas h(40, 40);
  text(h, f, "H", 5, 25, pack(Color{255, 255, 255, 255}));
  int lowest = -1;
  for (int y = 0; y < h.height(); ++y)
    for (int x = 0; x < h.width(); ++x)
      if (px(h, x, y)[3]) lowest = y;
  EXPECT_EQ(lowest, 24);

  Canvas empty(10, 10);
  text(empty, f, "", 0, 5, pack(kTextBright));
  EXPECT_EQ(empty, Canvas(10, 10));
}

TEST(Text, FacesHoldEveryGlyphTheOverlaysShow) {
  const std::string glyphs =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;()+-_%?!'\"/"
      "áàâãéêíóôõúüçÁÀÂÃÉÊÍÓÔÕÚÜÇ·›…←↑→↓○□△";
  for (Font font : {Font::kRegular, Font::kBold}) {
    auto f = Face::open(font, 9.5, 1);
    ASSERT_TRUE(f.has_value()) << f.error().text();
    for (std::size_t i = 0; i < glyphs.size();) {
      std::uint32_t cp = 0;
      std::size_t n = marvane::decodeUtf8(glyphs, i, cp);
      ASSERT_GT(n, 0u);
      EXPECT_TRUE(f->hasGlyph(char32_t(cp))) << "U+" << std::hex << cp << " in face " << int(font);
      i += n;
    }
  }
}

TEST(Text, FaceSetsAreBuiltPerScale) {
  std::lock_guard lock(drawLock());
  const OverlayFaces* a = faces(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->scale, 1);
  EXPECT_EQ(faces(0)->scale, 1);
  const int small = textWidth(faces(1)->cap, "Esc");
  EXPECT_EQ(faces(2)->scale, 2);
  EXPECT_GT(textWidth(faces(2)->cap, "Esc"), small * 3 / 2);
  const MenuFaces* m = menuFaces(1.5);
  ASSERT_NE(m, nullptr);
  EXPECT_GT(textWidth(m->title, "TRAPAÇAS"), textWidth(m->small, "TRAPAÇAS"));
  const NoticeFaces* n = noticeFaces(1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(textWidth(n->tip, "Antes de jogar"), textWidth(n->keys, "Antes de jogar"));
}

TEST(WrapText, KeepsWordsWholeAndLinesWithinTheLimit) {
  const Face& f = bold();
  const double limit = textWidth(f, "aaaa aaaa");
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"aaaa", {"aaaa"}},
      {"  aaaa   aaaa  ", {"aaaa aaaa"}},
      {"aaaa aaaa aaaa", {"aaaa aaaa", "aaaa"}},
      {"Antidisestablishmentarianism", {"Antidisestablishmentarianism"}},
      {"aa Antidisestablishmentarianism aa", {"aa", "Antidisestablishmentarianism", "aa"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(f, c.in, limit), c.out) << '"' << c.in << '"';
}

TEST(Png, RoundTripsAndShowsADifference) {
  Canvas cv(17, 9);
  vicePanel(cv, 0, 0, 17, 9, 4, 1);
  disc(cv, Color{10, 200, 30, 128}, 8, 4, 3);
  auto back = decodePng(encodePng(cv));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, cv);
  EXPECT_FALSE(decodePng("not a png").has_value());

  testsupport::TempDir tmp;
  const std::filesystem::path dir(tmp.path());
  const auto ref = dir / "panel.png";
  ASSERT_TRUE(writePng(ref, cv).has_value());
  EXPECT_TRUE(matchesPng(cv, ref, dir / "out").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "panel.actual.png"));

  Canvas changed = cv;
  blend(changed, 3, 3, Color{255, 255, 255, 255}, 1);
  auto st = matchesPng(changed, ref, dir / "out");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("1 pixels differ"), std::string::npos) << st.error().text();
  auto actual = readPng(dir / "out" / "panel.actual.png");
  ASSERT_TRUE(actual.has_value());
  EXPECT_EQ(*actual, changed);
  auto diff = readPng(dir / "out" / "panel.diff.png");
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(px(*diff, 3, 3), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_TRUE(matchesPng(changed, ref, dir / "out", 255).has_value());
}

}  // namespace
}  // namespace draw
