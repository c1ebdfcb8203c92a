#pragma once
// Presentation times (milliseconds) as the text a user reads and types: "hh:mm:ss.mmm".
#include <cstdint>
#include <string>

namespace Vrix {

// "INVALID PRESENTATION TIME" for 0xFFFFFFFF.
std::string FormatPresentationTimeString(uint32_t milliseconds);

// Reads "h : m : s" (hours and minutes whole, seconds with a fraction; blanks allowed around the
// colons, anything after the seconds ignored). 0xFFFFFFFF when the text does not parse, when a
// field is negative, or when the time would not fit below 0xFFFFFFFF.
uint32_t PresentationTimeFromString(std::string const &text);

}  // namespace Vrix
