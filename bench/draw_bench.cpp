// Drawing the whole control overlay picture (GTA VI on foot, PlayStation, with the usual keys) at
// the overlay's base size and at twice that, beside a plain fill of the same canvas as the
// baseline, and the blender alone filling that canvas.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "draw/canvas.h"
#include "overlay/control_overlay.h"

namespace {

// The on-foot bindings of the GTA VI profile and the outputs they use.
constexpr std::string_view kProfile = R"({
  "bindings": {
    "KeyW": "move_forward", "KeyA": "move_left", "KeyS": "move_back", "KeyD": "move_right",
    "ShiftLeft:hold": "sprint", "Space": "jump", "KeyX": "jump", "MouseLeft": "primary",
    "MouseRight:layer=aiming": "aim", "KeyF": "enter_vehicle", "KeyR": "reload", "KeyE": "interact",
    "KeyQ": "cover", "ControlLeft": "crouch", "KeyC": "look_back", "Tab:hold": "weapon_wheel",
    "WheelUp": "nothing", "KeyT": "phone", "KeyZ": "switch_character", "KeyM": "map", "Escape": "pause"
  },
  "outputs": {
    "move_forward": {"left_stick": [0, 1]}, "move_left": {"left_stick": [-1, 0]},
    "move_back": {"left_stick": [0, -1]}, "move_right": {"left_stick": [1, 0]},
    "sprint": {"button": "l3"}, "jump": {"button": "cross"},
    "primary": {"trigger": {"which": "r2", "value": 1}}, "aim": {"trigger": {"which": "l2", "value": 1}},
    "enter_vehicle": {"button": "triangle"}, "reload": {"button": "square"},
    "interact": {"button": "dpad_right"}, "cover": {"button": "r1"}, "crouch": {"button": "circle"},
    "look_back": {"button": "r3"}, "weapon_wheel": {"button": "l1"}, "phone": {"button": "dpad_up"},
    "switch_character": {"button": "dpad_down"}, "map": {"button": "touchpad"}, "pause": {"button": "options"}
  }
})";

// The display labels the application gives these keys.
std::string label(std::string_view key) {
  key = key.substr(0, key.find(':'));
  if (key.starts_with("Key")) return std::string(key.substr(3));
  if (key == "ShiftLeft") return "Shift (segurar)";
  if (key == "ControlLeft") return "Ctrl";
  if (key == "Space") return "Espaço";
  if (key == "MouseLeft") return "Botão esquerdo";
  if (key == "MouseRight") return "Botão direito";
  if (key == "Escape") return "Esc";
  return std::string(key);
}

void BM_ControlOverlay(benchmark::State& state) {
  const double s = double(state.range(0));
  const auto entries = marvane::overlay::mapEntries(kProfile, "on_foot", label);
  int w = 0, h = 0;
  for (auto _ : state) {
    draw::Canvas cv = marvane::overlay::render("on_foot", entries, "End oculta", s, false);
    benchmark::DoNotOptimize(cv.data());
    w = cv.width(), h = cv.height();
  }
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}
BENCHMARK(BM_ControlOverlay)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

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

// The same canvas filled through the blender: what the shapes pay per covered pixel.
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
