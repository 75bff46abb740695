/*
 * Answers plugin requests about a JSON document and writes rows supplied by the caller as export
 * documents. CheckConnection and GetColumns each fetch the document through the shared service,
 * while LoadData hands that work to a stream. Exports do not touch the document: they drain the
 * row source in their parameters through exportTo, either into a temporary file or into a page of
 * a zip archive. For an archive, CreateArchive gives the id, ExportToArchive adds pages under it,
 * and DownloadArchive finishes it and returns its content. Returned errors are wrapped with the
 * name of the step that failed.
 */
#include "internal/file-json/plugin-use-case/use_case.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "config/config.h"
#include "internal/export-tools/tmp_files.h"
#include "internal/export-tools/zip_archives_manager.h"
#include "internal/file-json/plugin-use-case/document_load_stream.h"
#include "internal/file-json/plugin-use-case/export_writer.h"
#include "internal/file-json/plugin-use-case/request_lists.h"
#include "tools/logging/system-logger/system_logger.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_use_case {
namespace {

namespace pc = tools::remote::plugin_client;
namespace export_tools = ::internal::export_tools;
namespace types = tools::types;
using ::internal::plugin_use_case::LoadStream;

// How much of an export document goes to its file at once.
constexpr std::size_t kFileBlockSize = 64 * 1024;

class useCase final : public ::internal::plugin_use_case::Interface,
                      public ::internal::plugin_use_case::ExporterInterface {
 public:
  useCase(std::shared_ptr<plugin_service::Interface> service, std::string version,
          std::string tmp_storage, std::shared_ptr<base::WorkPool> pool)
      : pluginService(std::move(service)),
        version_(std::move(version)),
        pool_(std::move(pool)),
        tmp_files_(std::move(tmp_storage)) {}

  pc::InfoResponse Info(const base::Context&) override {
    return pc::InfoResponse{
        .PluginName = std::string(config::kServiceName),
        .DatasourceTypes = std::vector<types::DatasourceType>{{
            .Name = std::string(config::kServiceName),
            .LogoLink = "/static/connectors/json.svg",
            .Title = "",
            .Translation = std::vector<types::LabelLanguage>{{.Region = "ru", .Value = "json"}},
        }},
        .Version = version_,
        .Type = std::vector<types::PluginType>{"dataset"},
        .SourceType = "",
        .CacheType = "",
        .Status = false,
        .ConnectFields = std::nullopt,
        .AdditionalConnectFields = std::nullopt,
        .QueryView = types::PluginQueryViewFile,
        .QueryFields = std::vector<types::FieldInfo>{},
    };
  }

  base::Error CheckConnection(const base::Context& ctx,
                              const pc::ConnectRequest& request) override {
    // The document is fetched and parsed in full and then dropped; only the error matters. The
    // fields come from ConnectFields here, while GetColumns and loads use QueryFields.
    auto document = pluginService->ParseJson(ctx, ListOrEmpty(request.ConnectFields));
    if (!document) {
      return base::Wrap(document.error(),
                        "module_use_case useCase CheckConnection ParseJson failed");
    }
    return {};
  }

  [[nodiscard]] base::Result<pc::GetColumnsResponse> GetColumns(
      const base::Context& ctx, const pc::GetColumnsRequest& request) override {
    auto document = pluginService->ParseJson(ctx, ListOrEmpty(request.QueryFields));
    if (!document) {
      return base::Fail(
          base::Wrap(document.error(), "plugin_use_case useCase GetColumns ParseJson failed"));
    }
    const auto& names = document->Columns;
    const auto& types_of = document->FieldTypes;
    // The loop below indexes types_of by column position, so a shorter list must be refused first:
    // 3 names with 2 types give a 400 error saying "field_types has 2 entries for 3 columns".
    // Surplus types are accepted and ignored.
    if (types_of.size() < names.size()) {
      return base::Fail(base::Error::Of(tools::server_errors::ServiceError{
          .Type = tools::server_errors::kBadRequest,
          .Title = "Bad request",
          .Message = fmt::format("field_types has {} entries for {} columns", types_of.size(),
                                 names.size()),
          .HttpCode = 400}));
    }
    std::vector<types::ColumnInfo> columns;
    // Path is the position counted from 0, whatever the name is. For the names "id" and "" the
    // columns become "id" with path "0" and "2" with path "1".
    for (std::size_t i = 0; i < names.size(); ++i) {
      // An unnamed column goes by its position, counted from 1.
      columns.push_back({.Name = names[i].empty() ? std::to_string(i + 1) : names[i],
                         .Path = std::to_string(i),
                         .Type = types_of[i],
                         .BaseType = pluginService->DetectBaseType(types_of[i])});
    }
    return pc::GetColumnsResponse{.Columns = std::move(columns), .ProgressType = std::nullopt};
  }

  std::unique_ptr<LoadStream> LoadData(const base::Context&,
                                       const pc::LoadDataRequest& request) override {
    // Nothing is fetched yet: the stream does that on its first Next, so a bad document shows up
    // as an event of the stream and not here. The stream copies the request but keeps plain
    // references to the service and the pool, which must therefore outlive it.
    return NewDocumentLoadStream(*pluginService, request, *pool_);
  }

  [[nodiscard]] base::Result<std::string> CreateArchive(const base::Context& ctx) override {
    auto id = archivesManager.CreateArchive(ctx);
    if (!id)
      return base::Fail(
          base::Wrap(id.error(), "use_case useCase CreateArchive CreateArchive failed"));
    return id;
  }

  [[nodiscard]] base::Result<std::unique_ptr<base::ReadCloser>> DownloadArchive(
      const base::Context& ctx, const std::string& archive_id) override {
    // Asking for the content is what finishes the archive, so its pages have to be added before
    // this call.
    auto archive = archivesManager.FinishArchive(ctx, archive_id);
    if (!archive) {
      return base::Fail(
          base::Wrap(archive.error(), "use_case useCase DownloadArchive FinishArchive failed"));
    }
    return archive;
  }

  [[nodiscard]] base::Result<std::unique_ptr<base::ReadCloser>> Export(
      const base::Context& ctx, const puc::ExportParams& params) override {
    auto file = tmp_files_.CreateTmpFile(ctx);
    if (!file)
      return base::Fail(base::Wrap(file.error(), "use_case useCase Export CreateTmpFile failed"));
    base::FdWriter file_writer(file->fd.Get());
    // Blocks larger than the writer's own 4 KiB: a system call per 4 KiB cost more than the
    // copy into this buffer.
    base::BufferedWriter out(file_writer, kFileBlockSize);
    if (base::Error err = exportTo(out, params.ColumnsInfo, RowsOf(params), *pool_)) {
      return base::Fail(base::Wrap(err, "use_case useCase Export exportTo failed"));
    }
    // Writing left the file offset at the end of the document, and the reader has to start at its
    // first byte.
    if (base::Error err = export_tools::Rewind(*file)) {
      tools::logging::system_logger::Get().ErrorlnWithCtx(
          ctx, "use_case useCase Export Seek failed:", err.Text());
    }
    return std::make_unique<export_tools::FileStream>(std::move(*file));
  }

  base::Error ExportToArchive(const base::Context& ctx, const puc::ArchiveParams& archive,
                              const puc::ExportParams& params) override {
    // The page is written inside the callback, because the archive's zip writer is only at hand
    // there. Wrap leaves an empty error empty, so success passes through both wraps unchanged.
    base::Error err = archivesManager.DoForArchive(
        ctx, archive.ID, [&](const base::Context&, lib::zip::Writer& zip) -> base::Error {
          // The page is deflated in blocks on the pool: one core compresses at a quarter of
          // the pace the rows are encoded at.
          constexpr int kPageLevel = 5;
          auto page = zip.Create(archive.NewPageName, kPageLevel, {.pool = *pool_});
          if (!page)
            return base::Wrap(page.error(), "use_case useCase ExportToArchive Create failed");
          base::Error written = exportTo(**page, params.ColumnsInfo, RowsOf(params), *pool_);
          // Ended here, the page's blocks go with the page, not with the idle archive.
          if (!written) written = zip.EndEntry();
          return base::Wrap(written, "use_case useCase ExportToArchive exportTo failed");
        });
    return base::Wrap(err, "use_case useCase ExportToArchive DoForArchive failed");
  }

 private:
  // A missing row source is thrown, not returned like the other failures, and Export does not
  // catch it. Although `params` is const, the source behind its pointer is not: exporting advances
  // it.
  static puc::RowSource& RowsOf(const puc::ExportParams& params) {
    if (params.RowsChan == nullptr) throw std::invalid_argument("is nil!");
    return *params.RowsChan;
  }

  // NewUseCase refuses null for this and for pool_, so the methods dereference both without
  // checking.
  const std::shared_ptr<plugin_service::Interface> pluginService;
  const std::string version_;
  const std::shared_ptr<base::WorkPool> pool_;
  // Must stay declared before archivesManager, which is built from it: members are initialized in
  // order of declaration and destroyed in reverse, so the manager never sees it unbuilt or already
  // gone.
  export_tools::TmpFiles tmp_files_;
  export_tools::ZipArchivesManager archivesManager{tmp_files_};
};

}  // namespace

std::shared_ptr<::internal::plugin_use_case::Interface> NewUseCase(
    std::shared_ptr<plugin_service::Interface> plugin_service, std::string version,
    std::shared_ptr<base::WorkPool> pool, std::string tmp_storage) {
  if (!plugin_service || !pool) throw std::invalid_argument("is nil!");
  return std::make_shared<useCase>(std::move(plugin_service), std::move(version),
                                   std::move(tmp_storage), std::move(pool));
}

}  // namespace internal::file_json::plugin_use_case
