/*
 * Turns a stored JSON file into a checked document and guesses a column's base type from its type
 * name. A request passes through four stages in order: find the file id among the form fields,
 * fetch the body, read it whole, decode it. Each stage ends the request on failure, with a prefix
 * telling which stage it was, except that an empty body gets a bare 400. Refusals for lack of
 * memory or disk become 413 or 503 on the way out, and exceptions become ordinary errors at the
 * outermost call.
 */
#include "internal/file-json/plugin-service/plugin_service.h"

#include <stdexcept>
#include <string>

#include "base/ascii.h"
#include "base/unlinked_file.h"
#include "internal/file-json/plugin-service/document_file.h"
#include "internal/file-json/plugin-service/document_load.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_service {
namespace {

namespace server_errors = ::tools::server_errors;
namespace types = ::tools::types;

// A document the memory budget or the disk could not hold, as its request should see it; other
// errors as they are.
base::Error AsServiceError(base::Error err) {
  // The refusal is looked up inside the error, and the whole error moves into SourceError, so the
  // cause stays available behind the new status.
  if (err.As<DiskRefusal>() != nullptr) {
    return base::Error::Of(server_errors::ServiceError{
        .Type = server_errors::kPayloadTooLarge,
        .Title = "Payload too large",
        .Message = "the document fits neither in the memory documents may take nor on the disk "
                   "of its temporary files",
        .HttpCode = 413,
        .SourceError = std::move(err)});
  }
  const auto* refusal = err.As<base::MemoryRefusal>();
  // Neither kind of refusal: a gzip or syntax error, for instance, passes through unchanged.
  if (refusal == nullptr) return err;
  // `refusal` points into `err`, so never_fits has to be read before `err` is moved away. It
  // separates a document that cannot succeed on a retry (413) from one that met a full budget
  // (503).
  if (refusal->never_fits) {
    return base::Error::Of(server_errors::ServiceError{
        .Type = server_errors::kPayloadTooLarge,
        .Title = "Payload too large",
        .Message = "the document does not fit in the memory documents may take",
        .HttpCode = 413,
        .SourceError = std::move(err)});
  }
  return base::Error::Of(
      server_errors::ServiceError{.Type = server_errors::kServiceUnavailable,
                                  .Title = "Service unavailable",
                                  .Message = "no memory came free for the document in time",
                                  .HttpCode = 503,
                                  .SourceError = std::move(err)});
}

class pluginService final : public Interface {
 public:
  pluginService(std::shared_ptr<::tools::remote::storage_client::Interface> storage_client,
                std::shared_ptr<base::MemoryBudget> budget, std::shared_ptr<base::WorkPool> pool,
                std::string spill_dir, std::shared_ptr<DocumentFileStats> file_stats)
      : storageClient(std::move(storage_client)),
        budget_(std::move(budget)),
        pool_(std::move(pool)),
        spill_dir_(std::move(spill_dir)),
        file_stats_(std::move(file_stats)) {}

  base::Result<JSONScheme> ParseJson(const base::Context& ctx,
                                     const std::vector<types::FieldValue>& fields) override {
    // Whatever is thrown below (memory the allocator has not) ends this request, not the process.
    try {
      return Parse(ctx, fields);
    } catch (...) {
      return base::Fail(base::Wrap(base::ErrorFromCurrentException(),
                                   "plugin_service pluginService MakeReader ReadAll failed"));
    }
  }

  types::ColumnType DetectBaseType(std::string_view type_name) override {
    // Order decides, since the first list with a matching substring wins. Matching is anywhere in
    // the name, not by whole word: "point" and "interval" both contain "int" and so count as
    // numbers.
    static constexpr std::pair<types::ColumnType, std::string_view> kLists[] = {
        {types::ColumnTypeNumber, "number|int|serial|double|float|decimal|numeric|money|real"},
        {types::ColumnTypeDate, "date|timestamp"},
        {types::ColumnTypeBoolean, "boolean|bool|bit"},
    };
    const std::string name = base::ToLowerAscii(type_name);
    for (const auto& [type, substrings] : kLists) {
      std::string_view rest = substrings;
      // Walks the list without copying it. For "date|timestamp" the bar is at 4, so "date" is
      // tried and five characters are dropped; "timestamp" then has no bar, is tried whole, and
      // empties `rest`.
      while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        if (name.find(rest.substr(0, bar)) != std::string::npos) return type;
        // Without a bar the whole rest goes; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
      }
    }
    return types::ColumnTypeString;
  }

 private:
  base::Result<JSONScheme> Parse(const base::Context& ctx,
                                 const std::vector<types::FieldValue>& fields) {
    // Stays empty when no field is called "file", and the fetch is then made with the empty id. Of
    // several such fields the first counts.
    std::string file_id;
    for (const types::FieldValue& field : fields) {
      if (field.Name == "file") {
        file_id = field.Value;
        break;
      }
    }
    auto file = storageClient->GetFromStorage(ctx, file_id, false);
    if (!file) {
      return base::Fail(
          base::Wrap(file.error(), "plugin_service pluginService MakeReader Get failed"));
    }
    // The load borrows the budget, the pool and the statistics, which this service's shared
    // pointers keep alive. The statistics pointer may be null.
    DocumentLoad document(
        {.budget = *budget_, .spill_dir = spill_dir_, .file_stats = file_stats_.get()}, *pool_);
    // The result is looked at only after the body is closed, so a read that returned an error
    // closes it too.
    auto size = document.Read(ctx, *file->Body, file->Length);
    (void)file->Body->Close();
    if (!size) {
      return base::Fail(base::Wrap(AsServiceError(size.error()),
                                   "plugin_service pluginService MakeReader ReadAll failed"));
    }
    // Caught before decoding, so that an empty file is reported as a bad request and not as a
    // syntax error.
    if (*size == 0) {
      return base::Fail(base::Error::Of(
          server_errors::ServiceError{.Type = server_errors::kBadRequest,
                                      .Title = "Bad request",
                                      .Message = "byteValue len is 0",
                                      .HttpCode = 400,
                                      .SourceError = base::Error::New("file is empty")}));
    }
    // Decoding can be refused memory or disk as well, hence the same translation as for the read.
    auto scheme = document.Decode(ctx);
    if (!scheme) {
      return base::Fail(base::Wrap(AsServiceError(scheme.error()),
                                   "plugin_service pluginService MakeReader Unmarshal failed"));
    }
    return scheme;
  }

  const std::shared_ptr<::tools::remote::storage_client::Interface> storageClient;
  const std::shared_ptr<base::MemoryBudget> budget_;
  const std::shared_ptr<base::WorkPool> pool_;
  const std::string spill_dir_;
  const std::shared_ptr<DocumentFileStats> file_stats_;
};

}  // namespace

// The statistics are optional and so not checked for null. The spill directory is resolved once
// here, not for each request.
std::shared_ptr<Interface> NewPluginService(
    std::shared_ptr<::tools::remote::storage_client::Interface> storage_client,
    std::shared_ptr<base::MemoryBudget> budget, std::shared_ptr<base::WorkPool> pool,
    std::string spill_dir, std::shared_ptr<DocumentFileStats> file_stats) {
  if (!storage_client || !budget || !pool) throw std::invalid_argument("is nil!");
  return std::make_shared<pluginService>(std::move(storage_client), std::move(budget),
                                         std::move(pool), base::TemporaryDirectory(spill_dir),
                                         std::move(file_stats));
}

}  // namespace internal::file_json::plugin_service
