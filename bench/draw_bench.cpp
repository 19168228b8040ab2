// Drawing an overlay-like picture (panel, a dozen key caps, a pill and text) at the overlay's base
// size and at twice that, beside a plain fill of the same canvas as the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "draw/canvas.h"
#include "draw/text.h"
#include "draw/widgets.h"

namespace {

constexpr const char* kKeys[] = {"W", "A", "S", "D", "Shift", "Espaço", "Ctrl", "E", "F", "Tab", "Esc", "M1"};

void picture(draw::Canvas& cv, double s) {
  using namespace draw;
  std::lock_guard lock(drawLock());
  const OverlayFaces* f = faces(s);
  if (!f) return;
  cv.clear();
  vicePanel(cv, 0, 0, cv.width(), cv.height(), 14 * s, s);
  double right = pill(cv, f->pill, "A PÉ", kNeonPink, 12 * s, 10 * s, s, pack(kSunsetOrange));
  text(cv, f->small, "End oculta", int(right + 10 * s), int(22 * s), pack(kTextDim));
  for (int i = 0; i < 12; ++i) {
    double x = (24 + (i % 4) * 70) * s, y = (60 + (i / 4) * 36) * s;
    double k = keycap(cv, f->cap, kKeys[i], Align::kLeft, x, y, s);
    text(cv, f->small, "Mira", int(x + k + 4 * s), int(y + 3 * s), pack(kTextBright));
  }
}

void BM_Picture(benchmark::State& state) {
  double s = double(state.range(0));
  draw::Canvas cv(int(300 * s), int(176 * s));
  for (auto _ : state) {
    picture(cv, s);
    benchmark::DoNotOptimize(cv.data());
  }
  state.SetLabel(std::to_string(cv.width()) + "x" + std::to_string(cv.height()));
}
BENCHMARK(BM_Picture)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Baseline: one opaque colour written to every pixel of the same canvas.
void BM_PlainFill(benchmark::State& state) {
  double s = double(state.range(0));
  draw::Canvas cv(int(300 * s), int(176 * s));
  const std::uint8_t px[4] = {30, 15, 48, 240};
  for (auto _ : state) {
    std::uint8_t* p = cv.data();
    for (std::size_t i = 0; i < cv.size(); i += 4) std::memcpy(p + i, px, 4);
    benchmark::DoNotOptimize(cv.data());
  }
  state.SetLabel(std::to_string(cv.width()) + "x" + std::to_string(cv.height()));
}
BENCHMARK(BM_PlainFill)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same canvas filled through the blender, one pixel at a time: what the shapes pay per pixel.
void BM_BlendFill(benchmark::State& state) {
  double s = double(state.range(0));
  draw::Canvas cv(int(300 * s), int(176 * s));
  for (auto _ : state) {
    draw::roundRectF(cv, draw::Color{30, 15, 48, 240}, 0, 0, cv.width(), cv.height(), 0);
    benchmark::DoNotOptimize(cv.data());
  }
  state.SetLabel(std::to_string(cv.width()) + "x" + std::to_string(cv.height()));
}
BENCHMARK(BM_BlendFill)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
