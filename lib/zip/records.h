#pragma once

// The byte layout of the zip records this writer emits (PKWARE APPNOTE), appended to a buffer.
// All entries are deflated with sizes and CRC-32 in a data descriptor after the data, and carry
// no modification time. ZIP64 fields appear only where a value does not fit the classic field.

#include <cstdint>
#include <string>
#include <string_view>

namespace lib::zip {

// What the central directory says of one entry.
struct EntryRecord {
  std::string name;
  std::uint16_t flags = 0;  // general purpose bits
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t offset = 0;  // of the local header from the start of the archive
};

// The general purpose bits of an entry named `name`: sizes after the data, and the UTF-8 flag
// when the name is valid UTF-8 that a reader guessing an old code page could misread (a
// character outside 0x20..0x7D, or a backslash).
std::uint16_t EntryFlags(std::string_view name);

// Whether the entry's sizes need 8-byte fields (in the data descriptor and the central header).
bool SizesNeedZip64(const EntryRecord& entry);

// The local header written before the data; CRC and sizes are left zero.
void AppendLocalHeader(std::string& out, const EntryRecord& entry);

// The data descriptor after the data, with 8-byte sizes where SizesNeedZip64.
void AppendDataDescriptor(std::string& out, const EntryRecord& entry);

void AppendCentralHeader(std::string& out, const EntryRecord& entry);

// The end of the archive for `count` entries whose central directory of `size` bytes starts at
// `offset`: the ZIP64 end record and its locator when any value needs them, then the classic
// end record.
void AppendEnd(std::string& out, std::uint64_t count, std::uint64_t offset, std::uint64_t size);

}  // namespace lib::zip
