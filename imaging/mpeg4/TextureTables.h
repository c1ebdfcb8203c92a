#pragma once
// The fixed tables of block texture decoding: scans, the events each coefficient code stands for in
// intra and inter blocks, the escape tables (largest level by run, largest run by level), the width of
// the system's fixed-length escape level and the DC scalers.
#include <cstdint>

extern const std::uint8_t kAlternateHorizontalScan[64];
extern const std::uint8_t kAlternateVerticalScan[64];

struct CoefficientEvent {
    std::uint8_t last, run, level; // level > 0; level 0 marks no event
};

// Index 0..101 of a coefficient code word to its event in intra or in inter blocks.
CoefficientEvent IntraEvent(int index);
CoefficientEvent InterEvent(int index);
// The same 102 events as arrays, for loops that look up every code word.
CoefficientEvent const *IntraEvents();
CoefficientEvent const *InterEvents();
// Largest level for (last, run) and largest run for (last, level) in intra or inter blocks; 0 beyond.
int MaxLevel(bool intra, int last, int run);
int MaxRun(bool intra, int last, int level);

// Bits of the fixed-length escape level by quantiser 0..31.
extern const std::uint8_t kEscapeLevelWidth[32];

int LumaDcScaler(int qp);
int ChromaDcScaler(int qp);
// intra_dc_vlc_thr thresholds: the DC goes with the AC codes when qp >= the entry.
extern const int kIntraDcVlcThreshold[8];
