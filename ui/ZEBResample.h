#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Smooth resizing of a picture given as 0xAARRGGBB words (straight alpha), rows top first:
// every new pixel is the average of the old pixels its area covers, weighted by how much of
// each it covers and by their coverage (alpha), so edges blend rather than fringe. Used to
// bring a picture made for twice the density down to densities in between.
std::vector<std::uint32_t> ResampleArgb(std::span<const std::uint32_t> pixels, int nWidth,
                                        int nHeight, int nToWidth, int nToHeight);
