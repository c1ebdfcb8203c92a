#pragma once
// PNG files of icon images.
#include <cstdint>
#include <string>
#include <vector>

// Writes size x size pixels (0xAARRGGBB, rows top first) as an RGBA PNG, under a temporary name
// beside the file and renamed into place; false (and nothing left) on failure.
bool WritePng(std::string const &path, unsigned size, std::vector<std::uint32_t> const &pixels);
