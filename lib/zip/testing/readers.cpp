#include "lib/zip/testing/readers.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace lib::zip::testing {
namespace {

namespace fs = std::filesystem;

// Exit status 127 is the shell's "command not found".
constexpr int kNotFound = 127;

// Prints one line per entry: name bytes in hex, UTF-8 flag, size, CRC-32 of the bytes read,
// version needed, whether date and time are zero. Reads in pieces so that entries larger than
// memory can be checked; ZipExtFile itself fails on a CRC or size mismatch at the end.
constexpr std::string_view kPythonRead = R"(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit('testzip: first bad entry ' + repr(bad))
    for info in archive.infolist():
        utf8 = bool(info.flag_bits & 0x800)
        name = info.orig_filename.encode('utf-8' if utf8 else 'cp437')
        crc, size = 0, 0
        with archive.open(info) as entry:
            while chunk := entry.read(1 << 20):
                crc = zlib.crc32(chunk, crc)
                size += len(chunk)
        no_time = info.date_time == (1980, 0, 0, 0, 0, 0)
        print(name.hex() or '-', int(utf8), size, crc, info.extract_version, int(no_time))
)";

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs `command` through the shell, handing its standard output to `sink` piece by piece.
int RunStreaming(const std::string& command, const std::function<void(std::string_view)>& sink) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string buffer(1 << 20, '\0');
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    sink(std::string_view(buffer.data(), n));
  }
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult Run(const std::string& command) {
  CommandResult result;
  result.status =
      RunStreaming(command + " 2>&1", [&](std::string_view piece) { result.output.append(piece); });
  return result;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// CRC-32 and size of all entries' bytes one after the other, as bsdtar -xO prints them.
Entry Concatenation(const std::vector<Entry>& entries) {
  Entry all;
  for (const Entry& entry : entries) {
    all.crc32 = static_cast<std::uint32_t>(
        crc32_combine64(all.crc32, entry.crc32, static_cast<z_off64_t>(entry.size)));
    all.size += entry.size;
  }
  return all;
}

// Runs `command` (a bsdtar -xO) and compares what it prints with `expected`.
::testing::AssertionResult BsdtarExtracts(const std::string& command, const fs::path& zip,
                                          const Entry& expected) {
  const fs::path errors = zip.string() + ".bsdtar-errors";
  Entry got;
  const int status = RunStreaming(command + " 2>" + Quote(errors), [&](std::string_view piece) {
    got.crc32 = static_cast<std::uint32_t>(
        crc32_z(got.crc32, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    got.size += piece.size();
  });
  std::stringstream error_text;
  error_text << std::ifstream(errors).rdbuf();
  fs::remove(errors);
  if (status == kNotFound) return ::testing::AssertionFailure() << "bsdtar is missing";
  if (status != 0 || !error_text.str().empty()) {
    return ::testing::AssertionFailure()
           << command << " exited " << status << ": " << error_text.str();
  }
  if (got.size != expected.size || got.crc32 != expected.crc32) {
    return ::testing::AssertionFailure()
           << command << " gave " << got.size << " bytes, CRC " << got.crc32 << "; expected "
           << expected.size << " bytes, CRC " << expected.crc32;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

Entry EntryOf(std::string name, std::string_view data) {
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  return Entry{std::move(name), data.size(), static_cast<std::uint32_t>(crc)};
}

void PrintTo(const Entry& entry, std::ostream* os) {
  *os << ::testing::PrintToString(entry.name) << " (" << entry.size << " bytes, CRC " << entry.crc32
      << ")";
}

void PrintTo(const PythonEntry& entry, std::ostream* os) {
  PrintTo(entry.entry, os);
  *os << " utf8=" << entry.utf8_flag << " version=" << entry.version_needed
      << " no_time=" << entry.no_time;
}

::testing::AssertionResult UnzipTests(const fs::path& zip, std::size_t entries) {
  // Warnings (a misplaced ZIP64 record, say) leave the status 0: the output must be exactly
  // the verdict. An archive without entries is a warning of its own (status 1).
  const CommandResult test = Run("unzip -tq " + Quote(zip));
  if (test.status == kNotFound) return ::testing::AssertionFailure() << "unzip is missing";
  const CommandResult expected_test =
      entries == 0
          ? CommandResult{1, fmt::format("warning [{}]:  zipfile is empty\n", zip.string())}
          : CommandResult{
                0, fmt::format("No errors detected in compressed data of {}.\n", zip.string())};
  if (test.status != expected_test.status || test.output != expected_test.output) {
    return ::testing::AssertionFailure()
           << "unzip -t exited " << test.status << ": " << test.output;
  }
  // The count of the end records (ZIP64 or classic), which the other readers do not need.
  const CommandResult header = Run("zipinfo -h " + Quote(zip));
  const std::string expected_header =
      fmt::format("Archive:  {}\nZip file size: {} bytes, number of entries: {}\n{}", zip.string(),
                  fs::file_size(zip), entries, entries == 0 ? "Empty zipfile.\n" : "");
  if (header.status != expected_test.status || header.output != expected_header) {
    return ::testing::AssertionFailure()
           << "zipinfo -h exited " << header.status << ": " << header.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PythonReads(const fs::path& zip, std::vector<PythonEntry>& entries) {
  const fs::path script = zip.string() + ".read.py";
  std::ofstream(script) << kPythonRead;
  // The system interpreter, whatever python3 comes first on the PATH.
  const CommandResult result = Run("/usr/bin/python3 " + Quote(script) + " " + Quote(zip));
  fs::remove(script);
  if (result.status == kNotFound) {
    return ::testing::AssertionFailure() << "/usr/bin/python3 is missing";
  }
  if (result.status != 0) {
    return ::testing::AssertionFailure() << "zipfile failed: " << result.output;
  }
  entries.clear();
  std::istringstream lines(result.output);
  std::string hex;
  PythonEntry entry;
  while (lines >> hex >> entry.utf8_flag >> entry.entry.size >> entry.entry.crc32 >>
         entry.version_needed >> entry.no_time) {
    entry.entry.name = FromHex(hex == "-" ? "" : hex);
    entries.push_back(entry);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult BsdtarReads(const fs::path& zip, const std::vector<Entry>& expected,
                                       bool streaming) {
  const CommandResult list = Run("bsdtar -tf " + Quote(zip));
  if (list.status == kNotFound) return ::testing::AssertionFailure() << "bsdtar is missing";
  std::string names;
  for (const Entry& entry : expected) names += entry.name + "\n";
  if (list.status != 0 || list.output != names) {
    return ::testing::AssertionFailure() << "bsdtar -tf exited " << list.status << " listing\n"
                                         << list.output << "instead of\n"
                                         << names;
  }
  const Entry all = Concatenation(expected);
  if (auto seeking = BsdtarExtracts("bsdtar -xOf " + Quote(zip), zip, all); !seeking) {
    return seeking;
  }
  // Through a pipe: bsdtar seeks in any regular file, standard input included.
  if (streaming) return BsdtarExtracts("cat " + Quote(zip) + " | bsdtar -xOf -", zip, all);
  return ::testing::AssertionSuccess();
}

std::vector<PythonEntry> ExpectReadersAccept(const fs::path& zip,
                                             const std::vector<Entry>& expected, bool streaming) {
  EXPECT_TRUE(UnzipTests(zip, expected.size()));
  std::vector<PythonEntry> read;
  EXPECT_TRUE(PythonReads(zip, read));
  std::vector<Entry> entries;
  for (const PythonEntry& entry : read) entries.push_back(entry.entry);
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(BsdtarReads(zip, expected, streaming));
  return read;
}

void ArchiveFileTest::TearDown() {
  if (HasFailure()) return;
  for (const fs::path& path : files_) fs::remove(path);
}

fs::path ArchiveFileTest::TempPath(std::string_view name) {
  files_.push_back(fs::path(::testing::TempDir()) / fmt::format("zip-{}-{}", ::getpid(), name));
  return files_.back();
}

FileSink::FileSink(const fs::path& path) : file_(path, std::ios::binary | std::ios::trunc) {}

base::Error FileSink::Write(std::string_view data) {
  file_.write(data.data(), static_cast<std::streamsize>(data.size()));
  return file_ ? base::Error() : base::Error::New("test file: write failed");
}

base::Error FileSink::Close() {
  file_.close();
  return file_ ? base::Error() : base::Error::New("test file: close failed");
}

}  // namespace lib::zip::testing
