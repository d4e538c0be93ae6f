// Database data files: any bytes as a data file, the first line of the input
// as the key.  Nothing may crash or loop; the index has one 4-byte record per
// step and its steps never lead past the data; a look-up through the index
// finds what a plain scan finds for a key that no other line of the file
// shares a hash with the extra records of long entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "refdata/database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view key = input.substr(0, nl == std::string_view::npos ? input.size() : nl);
  std::string_view file = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  std::string index = DATABASE_buildIndex(file);
  if (index.size() % 4 != 0) std::abort();
  uint64_t offset = 0;
  for (size_t r = 0; r < index.size(); r += 4) offset += static_cast<uint8_t>(index[r + 2]);
  if (!index.empty() && offset >= file.size()) std::abort();

  bool scanFound = false, indexFound = false;
  std::vector<std::string> scan = DATABASE_lookupText(file, {}, key, true, scanFound);
  std::vector<std::string> viaIndex = DATABASE_lookupText(file, index, key, true, indexFound);
  // Extra records (hash 0) point into the middle of an entry; only keys of
  // another hash are compared exactly.
  if (DATABASE_hash(key) != 0 && (scanFound != indexFound || scan != viaIndex)) std::abort();
  return 0;
}
