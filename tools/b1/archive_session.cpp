#include "archive_session.h"

#include <cstring>

#include "files.h"
#include "messages.h"
#include "volume_names.h"

namespace b1cli {

namespace {

// The default case is reached for a regular file whose stream could not be opened.
std::string missingArchiveText(const std::string &path) {
  NodeInfo info = targetInfo(path);
  switch (info.kind) {
    case NodeKind::Missing:
      return "no such file";
    case NodeKind::Folder:
      return "is a folder, not an archive";
    case NodeKind::Other:
      return "is not a regular file (a pipe or a device): the reader needs an archive it can seek "
             "in, so save it to a file first";
    case NodeKind::Unknown:
      return "cannot be read: " + info.error.text;
    default:
      return "cannot be read: " + lastSystemError().text;
  }
}

// True when the file starts with the head of a volume after the first.
bool isLaterVolume(const std::string &path) {
  SystemError ignored;
  std::FILE *file = openFile(path, "rb", ignored);
  if (!file) return false;
  char head[5] = {};
  // A file shorter than five bytes gives a short read and counts as no later volume.
  bool later = std::fread(head, 1, sizeof head, file) == sizeof head &&
               std::memcmp(head, "b1:vs", sizeof head) == 0;
  std::fclose(file);
  return later;
}

bool pathIsReadable(const std::string &path) {
  InputStream *stream = b1host::newFileStream(path);
  if (!stream) return false;
  b1host::destroyStream(stream);
  return true;
}

// The module and its support library lie beside b1, or, once installed,
// in the lib folder next to b1's bin folder.
std::string moduleFolder() {
  const std::string here = b1host::executableFolder();
  const std::string installed = joinPath(joinPath(here, ".."), "lib");
  // The lib folder is chosen only when the module is absent here and present there. With neither,
  // the program's own folder is returned, so a load error refers to that place.
  if (targetKind(joinPath(here, b1host::moduleFileName())) != NodeKind::File &&
      targetKind(joinPath(installed, b1host::moduleFileName())) == NodeKind::File) {
    return installed;
  }
  return here;
}

}  // namespace

std::string moduleReport() {
  const std::string path = joinPath(moduleFolder(), b1host::moduleFileName());
  b1host::LoadedModule module;
  if (!module.load(path)) return "module: not loaded: " + module.error() + "\n";
  return "module: " + fullPath(path) + "\n";
}

ArchiveSession::~ArchiveSession() {
  close();
}

// The context goes first, since it was opened on the stream and the host's services and closing it
// may still use them. Pointers are reset, so a second call does nothing.
void ArchiveSession::close() {
  if (context_) module_.table().closeContainer(context_);
  context_ = nullptr;
  if (input_) b1host::destroyStream(input_);
  input_ = nullptr;
  host_.reset();
}

bool ArchiveSession::loadModule(std::string &message) {
  std::string path = joinPath(moduleFolder(), b1host::moduleFileName());
  if (module_.load(path)) return true;
  message = "cannot load the reader module: " + module_.error();
  return false;
}

bool ArchiveSession::open(const std::string &archivePath, bool rootEntry, std::string &message) {
  // Entries are read only if the context was opened, because readEntries passes context_ to the
  // module unchecked.
  return openContext(archivePath, rootEntry, message) && readEntries(message);
}

bool ArchiveSession::openAgain(const std::string &archivePath, std::string &message) {
  return openContext(archivePath, false, message);
}

bool ArchiveSession::openContext(const std::string &archivePath, bool rootEntry,
                                 std::string &message) {
  // The limit is one byte below HOST_FILE_PATH_SIZE: a path of exactly that size is already
  // refused.
  if (archivePath.size() >= HOST_FILE_PATH_SIZE) {
    message = "the path is too long for the reader (at most " +
              std::to_string(HOST_FILE_PATH_SIZE - 1) + " bytes)";
    return false;
  }
  if (!loadModule(message)) return false;
  if (targetKind(archivePath) != NodeKind::File) {
    message = missingArchiveText(archivePath);
    return false;
  }
  input_ = b1host::newFileStream(archivePath);
  if (!input_) {
    message = missingArchiveText(archivePath);
    return false;
  }
  b1host::pinStream(input_);
  b1host::HostConfig config;
  config.libraryFolder = moduleFolder();
  config.filePath = archivePath;
  host_ = std::make_unique<b1host::StandInHost>(config);

  int32_t error = 0;
  uint32_t flags = rootEntry ? ROOT_ENTRY_FLAG : 0;
  context_ = module_.table().openContainer(input_, host_->context(), flags, 0, 0, &error);
  if (!context_) {
    // A null context is a failure even if the module left the code at OVERR_OK, so a general error
    // stands in for it.
    message = describeOpenFailure(error != OVERR_OK ? error : OVERR_GENERAL);
    // The file's head is looked at only when the module asked for no further volume; a match
    // replaces the general failure text with the first volume's name.
    if (volumeCount() == 1 && isLaterVolume(archivePath)) {
      message = "is a later volume of a multi-volume archive: open it from its first volume, " +
                volumePath(volumeStem(archivePath), 1);
    }
    return false;
  }
  return true;
}

// Needs host_ to be set. openedPaths and openedModes run in parallel, and mode "r" marks a further
// volume. The loop overwrites its result, so the last one requested is named in the message.
std::string ArchiveSession::describeOpenFailure(int32_t code) const {
  OpenFailure failure;
  failure.code = code;
  const b1host::HostCounts &counts = host_->counts();
  for (size_t i = 0; i < counts.openedPaths.size(); ++i) {
    if (counts.openedModes[i] == "r") failure.furtherVolume = counts.openedPaths[i];
  }
  if (!failure.furtherVolume.empty()) {
    // Trying to open the volume again tells one that cannot be opened from one that opens but was
    // not accepted.
    failure.furtherVolumeOpened = pathIsReadable(failure.furtherVolume);
  }
  std::string text = openFailureText(failure);
  if (code == OVERR_NO_SUPPORT_LIBRARY) {
    text += " (" + b1host::platformLibraryName("dizir.dll") + " in " +
            host_->config().libraryFolder + ")";
  }
  return text;
}

bool ArchiveSession::readEntries(std::string &message) {
  ContainerInfo info{};
  int32_t code = module_.table().getContainerInfo(context_, &info, &info);
  if (code != OVERR_OK) {
    message = "cannot count the entries: " + extractFailureText(code);
    return false;
  }
  entries_.clear();
  // A negative count would become a huge size_t in the cast, so it reserves nothing; the loop
  // below then runs zero times and the list stays empty.
  entries_.reserve(info.numEntries > 0 ? static_cast<size_t>(info.numEntries) : 0);
  for (int32_t index = 0; index < info.numEntries; ++index) {
    // Zeroed first, so that name is null if the module fails before setting it.
    EntryInfo record{};
    code = module_.table().getEntryInfo(context_, index, &record, call_.get());
    ArchiveEntry entry;
    entry.index = index;
    if (record.name) entry.name = record.name;
    // Any kind other than a file is treated as a folder, with size 0.
    entry.folder = record.kind != INFO_KIND_FILE;
    entry.size = entry.folder ? 0 : record.size;
    // The name was copied above, so the module's memory can go. This comes before the code is
    // checked, so that a failed record is released too.
    call_.release(record.name);
    call_.release(record.children);
    if (code != OVERR_OK) {
      message = "cannot read entry " + std::to_string(index) + ": " + extractFailureText(code);
      return false;
    }
    entries_.push_back(entry);
  }
  return true;
}

// Gives 0 before a host exists. Two opens with mode "r" make three volumes, as the first is passed
// in as a stream and not counted there.
int32_t ArchiveSession::volumeCount() const {
  if (!host_) return 0;
  int32_t further = 0;
  for (const std::string &mode : host_->counts().openedModes) {
    if (mode == "r") ++further;
  }
  return further + 1;
}

// Needs an open context; either open or openAgain provides it.
int32_t ArchiveSession::extract(int32_t index, InputStream *output) {
  return module_.table().extractEntry(context_, index, output, 0, call_.get(), 0);
}

}  // namespace b1cli
