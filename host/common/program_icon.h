#pragma once
// The program's icon, drawn the same on every system: a rounded square with two speech marks
// facing each other (two languages in one conversation), in straight-alpha ARGB pixels with
// 4 x 4 subsamples per pixel. The Linux tray shows it as drawn; the Windows build writes it
// into the program's .ico at build time.

#include <string>
#include <vector>

#include "host/common/badge.h"

namespace mirelvoss::host {

// size x size pixels, rows from the top.
std::vector<Argb> programIconPixels(int size);

// The sizes the Windows icon file holds: the small and large icons at 100% to 200% scaling,
// and the shell's largest.
inline constexpr int kIconFileSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

// An .ico file of the program's icon at the given sizes (32-bit images with their masks).
std::string programIconFile();

}  // namespace mirelvoss::host
