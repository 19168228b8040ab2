// A small PNG writer and reader for pictures drawn on canvases, used by tests to keep reference
// pictures and to show what went wrong when a picture differs from its reference.
//
// The file holds the canvas bytes as they are (premultiplied RGBA, 8 bits per channel), so a
// picture read back equals the canvas byte for byte. Viewers treat the colour as straight alpha and
// show translucent pixels a little darker than the overlay does on screen.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "draw/canvas.h"

namespace draw {

// Encodes a canvas as an RGBA PNG (8 bits per channel, not interlaced).
std::string encodePng(const Canvas& cv);
// Decodes a PNG of 8-bit RGBA or RGB (not interlaced); RGB pixels come out opaque.
marvane::Result<Canvas> decodePng(std::string_view bytes);

marvane::Status writePng(const std::filesystem::path& file, const Canvas& cv);
marvane::Result<Canvas> readPng(const std::filesystem::path& file);

// Compares a canvas with the reference picture in `reference`, allowing each channel to differ by
// at most `tolerance`. On a difference (or a missing reference) it writes, into `outDir`,
// <stem>.actual.png (the canvas) and, when sizes agree, <stem>.diff.png (differing pixels in
// opaque red over a dimmed copy of the reference) and returns an error naming the pixel count.
marvane::Status matchesPng(const Canvas& cv, const std::filesystem::path& reference,
                           const std::filesystem::path& outDir, int tolerance = 0);

}  // namespace draw
