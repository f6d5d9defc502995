#include "app/core/media/av_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirelvoss {

namespace {

// Beside the library or program holding this code (the program's folder, where the
// application library sits), else in this build's folder for it (tests, benchmarks).
void* openAvLibrary(std::string& errors) {
  std::vector<std::string> folders;
  Dl_info self{};
  if (dladdr(reinterpret_cast<const void*>(&openAvLibrary), &self) != 0 && self.dli_fname) {
    folders.push_back(std::filesystem::path(self.dli_fname).parent_path().string());
  }
  folders.emplace_back(MIRELVOSS_AV_BUILD_DIR);
  for (const std::string& folder : folders) {
    const std::string path = (std::filesystem::path(folder) / kAvLibraryFile).string();
    if (!std::filesystem::exists(path)) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    errors += dlerror();
    errors += "; ";
  }
  errors += "no ";
  errors += kAvLibraryFile;
  return nullptr;
}

}  // namespace

const AvLibrary& avLibrary() {
  static const AvLibrary* library = [] {
    std::string errors;
    void* handle = openAvLibrary(errors);
    if (handle == nullptr) throw std::runtime_error("the media library did not load: " + errors);
    using Entry = const AvLibrary* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kAvLibraryEntry));
    if (entry == nullptr) throw std::runtime_error("the media library has no entry");
    return entry();
  }();
  return *library;
}

}  // namespace mirelvoss
