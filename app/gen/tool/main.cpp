// Build-time tool: turns app/gen/wire.schema into the record headers and sources.
//   mv_gen_tool <schema> <output dir> <file>...
// The files named must be exactly those the schema declares, so that the build's list of
// outputs and the schema cannot drift apart. Unchanged outputs are left untouched.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "schema.h"

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeIfChanged(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && readAll(path) == text) return;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirelvoss::gentool;
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " <schema> <output dir> <file>...\n";
    return 2;
  }
  try {
    Schema schema = parseSchema(readAll(argv[1]), argv[1]);
    std::set<std::string> asked(argv + 3, argv + argc);
    std::set<std::string> declared(schema.files.begin(), schema.files.end());
    if (asked != declared) {
      std::cerr << argv[1] << ": the build lists other files than the schema declares\n";
      return 1;
    }
    std::filesystem::path dir = argv[2];
    for (const auto& file : schema.files) {
      Output out = emitFile(schema, file);
      writeIfChanged(dir / (file + ".h"), out.header);
      writeIfChanged(dir / (file + ".cpp"), out.source);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
