// Writes the program's icon file at build time: make_icon <file.ico>. Built for the build
// machine, from the same drawing as the program's other icons.
#include <cstdio>

#include "host/common/program_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string bytes = mirelvoss::host::programIconFile();
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) return 1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
