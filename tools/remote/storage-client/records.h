#pragma once

// What the storage client sends to the storage service and reads back.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/io.h"
#include "base/json_fields.h"

namespace tools::remote::storage_client {

// The storage service's description of a stored file.
struct ResponseFileMeta {
  std::string RelativePath;
  std::string Name;
  std::string OriginalName;
  std::string BucketName;
  bool IsDirectory = false;
  std::string CreateDate;  // RFC 3339 date-time, as the service wrote it
  bool IsTemporary = false;
  std::int64_t TimeToLiveNanoseconds = 0;
};

// A file to upload: `File` is read once, from its current position to its end.
struct RequestPutFile {
  std::shared_ptr<base::Reader> File = {};
  std::string Filename = {};
};

struct RequestPutFileTmp {
  std::shared_ptr<base::Reader> File = {};
  std::string Filename = {};
  std::int64_t TimeToLiveNanoseconds = 0;
};

struct RequestMoveToStaticStorage {
  std::string RelativeStaticPath;
  std::string BucketName;
  std::string FileName;
};

struct RequestMakeTemporary {
  std::int64_t TimeToLiveNanoseconds = 0;
};

// The storage service does not hold the file asked for (it answered 404).
inline const base::Error ErrFileNotFound = base::Error::New("file not found");

}  // namespace tools::remote::storage_client

template <>
struct base::JsonFields<tools::remote::storage_client::ResponseFileMeta> {
  using T = tools::remote::storage_client::ResponseFileMeta;
  static constexpr auto kFields =
      std::tuple{Field{"relative_path", &T::RelativePath},
                 Field{"name", &T::Name},
                 Field{"original_name", &T::OriginalName},
                 Field{"bucket_name", &T::BucketName},
                 Field{"is_directory", &T::IsDirectory},
                 Field{"create_date", &T::CreateDate},
                 Field{"is_temporary", &T::IsTemporary},
                 Field{"time_to_live_nanoseconds", &T::TimeToLiveNanoseconds}};
};

template <>
struct base::JsonFields<tools::remote::storage_client::RequestMoveToStaticStorage> {
  using T = tools::remote::storage_client::RequestMoveToStaticStorage;
  static constexpr auto kFields =
      std::tuple{Field{"relative_static_path", &T::RelativeStaticPath},
                 Field{"bucket_name", &T::BucketName}, Field{"file_name", &T::FileName}};
};

template <>
struct base::JsonFields<tools::remote::storage_client::RequestMakeTemporary> {
  using T = tools::remote::storage_client::RequestMakeTemporary;
  static constexpr auto kFields =
      std::tuple{Field{"TimeToLiveNanoseconds", &T::TimeToLiveNanoseconds}};
};
