// The module's one export: fills the host's table of entry points.
#include "b1reader.h"
#include "interface/slots.h"

// Writes the five slots and leaves the word at offset 16 as the host set it.
extern "C" B1_EXPORT ContainerReaderInterface *B1_CALL
b1GetContainerReaderInterfaceEx(ContainerReaderInterface *table) {
  if (table == nullptr) {
    return nullptr;
  }
  table->openContainer = openContainer;
  table->closeContainer = closeContainer;
  table->getContainerInfo = getContainerInfo;
  table->getEntryInfo = getEntryInfo;
  table->extractEntry = extractEntry;
  return table;
}
