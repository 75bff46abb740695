#include "lib/zip/records.h"

#include "base/utf8.h"

namespace lib::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// The record's size field counts what follows it: 56 bytes in all, less 12.
constexpr std::uint64_t kZip64EndRemainder = 44;

// A classic field holding this value says "see the ZIP64 field".
constexpr std::uint32_t kMax32 = 0xffffffff;
constexpr std::uint16_t kMax16 = 0xffff;

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

bool NeedsUtf8Flag(std::string_view name) {
  bool outside_safe_set = false;
  while (!name.empty()) {
    char32_t code = 0;
    const std::size_t length = base::DecodeUtf8(name, code);
    if (length == 0) return false;  // not UTF-8: the bytes are some other encoding
    if (code < 0x20 || code > 0x7d || code == '\\') outside_safe_set = true;
    name.remove_prefix(length);
  }
  return outside_safe_set;
}

}  // namespace

std::uint16_t EntryFlags(std::string_view name) {
  return kFlagDataDescriptor | (NeedsUtf8Flag(name) ? kFlagUtf8 : 0);
}

bool SizesNeedZip64(const EntryRecord& entry) {
  return entry.compressed_size >= kMax32 || entry.uncompressed_size >= kMax32;
}

void AppendLocalHeader(std::string& out, const EntryRecord& entry) {
  Put32(out, kLocalHeaderSignature);
  Put16(out, kVersionDeflate);
  Put16(out, entry.flags);
  Put16(out, kMethodDeflate);
  Put32(out, 0);  // DOS time and date
  Put32(out, 0);  // CRC-32, in the data descriptor
  Put32(out, 0);  // compressed size, likewise
  Put32(out, 0);  // uncompressed size, likewise
  Put16(out, static_cast<std::uint16_t>(entry.name.size()));
  Put16(out, 0);  // extra field length
  out.append(entry.name);
}

void AppendDataDescriptor(std::string& out, const EntryRecord& entry) {
  Put32(out, kDataDescriptorSignature);
  Put32(out, entry.crc32);
  if (SizesNeedZip64(entry)) {
    Put64(out, entry.compressed_size);
    Put64(out, entry.uncompressed_size);
  } else {
    Put32(out, static_cast<std::uint32_t>(entry.compressed_size));
    Put32(out, static_cast<std::uint32_t>(entry.uncompressed_size));
  }
}

void AppendCentralHeader(std::string& out, const EntryRecord& entry) {
  const bool zip64_sizes = SizesNeedZip64(entry);
  const bool zip64_offset = entry.offset >= kMax32;
  // The ZIP64 extra field holds, in this order, only the values whose classic field is kMax32.
  std::string extra;
  if (zip64_sizes || zip64_offset) {
    std::string values;
    if (zip64_sizes) {
      Put64(values, entry.uncompressed_size);
      Put64(values, entry.compressed_size);
    }
    if (zip64_offset) Put64(values, entry.offset);
    Put16(extra, kZip64ExtraId);
    Put16(extra, static_cast<std::uint16_t>(values.size()));
    extra.append(values);
  }
  const std::uint16_t version = extra.empty() ? kVersionDeflate : kVersionZip64;

  Put32(out, kCentralHeaderSignature);
  Put16(out, version);  // made by: MS-DOS, so that readers apply their default permissions
  Put16(out, version);  // needed to extract
  Put16(out, entry.flags);
  Put16(out, kMethodDeflate);
  Put32(out, 0);  // DOS time and date
  Put32(out, entry.crc32);
  Put32(out, zip64_sizes ? kMax32 : static_cast<std::uint32_t>(entry.compressed_size));
  Put32(out, zip64_sizes ? kMax32 : static_cast<std::uint32_t>(entry.uncompressed_size));
  Put16(out, static_cast<std::uint16_t>(entry.name.size()));
  Put16(out, static_cast<std::uint16_t>(extra.size()));
  Put16(out, 0);  // comment length
  Put16(out, 0);  // disk number start
  Put16(out, 0);  // internal attributes
  Put32(out, 0);  // external attributes
  Put32(out, zip64_offset ? kMax32 : static_cast<std::uint32_t>(entry.offset));
  out.append(entry.name);
  out.append(extra);
}

void AppendEnd(std::string& out, std::uint64_t count, std::uint64_t offset, std::uint64_t size) {
  const bool zip64 = count >= kMax16 || offset >= kMax32 || size >= kMax32;
  if (zip64) {
    const std::uint64_t zip64_end_offset = offset + size;
    Put32(out, kZip64EndSignature);
    Put64(out, kZip64EndRemainder);
    Put16(out, kVersionZip64);  // made by
    Put16(out, kVersionZip64);  // needed to extract
    Put32(out, 0);              // this disk
    Put32(out, 0);              // disk where the central directory starts
    Put64(out, count);          // entries on this disk
    Put64(out, count);          // entries in all
    Put64(out, size);
    Put64(out, offset);

    Put32(out, kZip64LocatorSignature);
    Put32(out, 0);  // disk holding the ZIP64 end record
    Put64(out, zip64_end_offset);
    Put32(out, 1);  // disks in all
  }
  // With ZIP64 records present every classic field defers to them, as most writers do.
  Put32(out, kEndSignature);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // disk where the central directory starts
  Put16(out, zip64 ? kMax16 : static_cast<std::uint16_t>(count));
  Put16(out, zip64 ? kMax16 : static_cast<std::uint16_t>(count));
  Put32(out, zip64 ? kMax32 : static_cast<std::uint32_t>(size));
  Put32(out, zip64 ? kMax32 : static_cast<std::uint32_t>(offset));
  Put16(out, 0);  // comment length
}

}  // namespace lib::zip
