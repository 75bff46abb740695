#pragma once

// Test support: archives written to files and read back by three independent zip readers —
// unzip -t, Python's zipfile (/usr/bin/python3) and bsdtar — each checked to see the expected
// entries byte for byte (by size and CRC-32). The tools come from Debian packages that
// scripts/install-deps.sh installs; a missing tool fails the check.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace lib::zip::testing {

// An entry as a reader sees it.
struct Entry {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const Entry&) const = default;
};

// Entry fields that only Python's zipfile reports.
struct PythonEntry {
  Entry entry;
  bool utf8_flag = false;
  int version_needed = 0;
  bool no_time = false;  // DOS date and time fields zero
  bool operator==(const PythonEntry&) const = default;
};

Entry EntryOf(std::string name, std::string_view data);
void PrintTo(const Entry& entry, std::ostream* os);
void PrintTo(const PythonEntry& entry, std::ostream* os);

// unzip -t finds no error, nor warns, and zipinfo -h counts `entries`.
::testing::AssertionResult UnzipTests(const std::filesystem::path& zip, std::size_t entries);

// testzip() finds no error and reading each entry in order gives `entries` (read back whole).
::testing::AssertionResult PythonReads(const std::filesystem::path& zip,
                                       std::vector<PythonEntry>& entries);

// bsdtar lists the expected names and extracts the expected bytes, seeking to the central
// directory as it does for a file; with `streaming` it also reads the archive from a pipe, front
// to back through the data descriptors, as it does for a stream.
::testing::AssertionResult BsdtarReads(const std::filesystem::path& zip,
                                       const std::vector<Entry>& expected, bool streaming);

// All three readers, Python's entries compared with `expected`; returns Python's view of them
// for further checks.
std::vector<PythonEntry> ExpectReadersAccept(const std::filesystem::path& zip,
                                             const std::vector<Entry>& expected,
                                             bool streaming = true);

// Removes the files it named when the test passes; keeps them after a failure, for a look at what
// the readers refused.
class ArchiveFileTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // A file of this process: builds with other settings may run the tests at the same time.
  std::filesystem::path TempPath(std::string_view name);

 private:
  std::vector<std::filesystem::path> files_;
};

// A file that archives are written into.
class FileSink final : public base::Writer {
 public:
  explicit FileSink(const std::filesystem::path& path);
  [[nodiscard]] base::Error Write(std::string_view data) override;
  [[nodiscard]] base::Error Close();

 private:
  std::ofstream file_;
};

}  // namespace lib::zip::testing
