/*
 * Opens the module library, finds its export by name and lets that export fill the function table.
 * A load first drops whatever was loaded before, so handle, entry and table belong to the same
 * library or are all empty. After a failure only the error text and the folder remain.
 */
#include "platform.h"
#include "stand_in_host.h"

namespace b1host {

namespace {

std::string folderOf(const std::string &path) {
  // "/opt/b1/x.so" gives "/opt/b1"; a bare "x.so" gives ".".
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

LoadedModule::~LoadedModule() {
  unload();
}

void LoadedModule::unload() {
  if (handle_) platform::closeLibrary(handle_);
  handle_ = nullptr;
  entry_ = nullptr;
  table_ = {};
}

bool LoadedModule::load(const std::string &path) {
  unload();
  error_.clear();
  folder_ = folderOf(path);
  handle_ = platform::openLibrary(path, true, &error_);
  if (!handle_) return false;
  auto entry = reinterpret_cast<GetContainerReaderInterfaceFn>(
      platform::libraryFunction(handle_, B1_EXPORT_NAME));
  if (!entry) {
    error_ = path + " has no export " B1_EXPORT_NAME;
    unload();
    return false;
  }
  entry_ = entry;
  entry_(&table_);
  return true;
}

std::string moduleFileName() {
#ifdef _WIN32
  return "b1reader.dll";
#else
  return "libb1reader.so";
#endif
}

std::string executableFolder() {
  return folderOf(platform::executablePath());
}

}  // namespace b1host
