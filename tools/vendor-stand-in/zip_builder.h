// Builds ZIP archives in memory for tests, including hostile ones: names are written exactly as
// given (climbing "..", absolute, drive and backslash names, duplicates), sizes can lie, entries can
// be symbolic links, and a zip bomb can be made without ever holding its uncompressed data.
// No ZIP64: every size and offset must stay below 4 GiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vendorsim {

struct ZipEntry {
  std::string name{};        // written as given; folders should end in "/"
  std::string data{};        // file contents, or the link target of a symbolic link
  bool directory = false;    // a folder entry (mode 040755)
  bool symlink = false;      // a symbolic link (mode 0120777 in the external attributes)
  bool compress = false;     // deflate (zlib) instead of storing
  std::optional<uint32_t> lieSize{};  // uncompressed size written in the headers instead of the true one
  // When set, the contents are this many zero bytes (data is ignored), produced and compressed piece by
  // piece: with compress, 1600 MiB of zeros become an archive of under 2 MiB.
  std::optional<uint64_t> zeroFill{};
};

// The whole archive: local headers, central directory and end record, "made by" UNIX so that the
// external attributes carry the entries' modes, CRC-32 of the true contents.
std::string buildZip(const std::vector<ZipEntry>& entries);

// One entry of zeroBytes zeros, deflated: an archive that is small to download and huge to extract.
std::string buildZipBomb(const std::string& name, uint64_t zeroBytes);

}  // namespace vendorsim
