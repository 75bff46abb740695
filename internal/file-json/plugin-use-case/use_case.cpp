#include "internal/file-json/plugin-use-case/use_case.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "config/config.h"
#include "internal/file-json/plugin-service/row_builder.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_use_case {
namespace {

namespace pc = ::tools::remote::plugin_client;
namespace types = ::tools::types;
using ::internal::plugin_use_case::LoadEvent;
using ::internal::plugin_use_case::LoadStream;

const std::vector<types::FieldValue>& FieldsOf(
    const std::optional<std::vector<types::FieldValue>>& fields) {
  static const std::vector<types::FieldValue> kNone;
  return fields ? *fields : kNone;
}

class useCase final : public ::internal::plugin_use_case::Interface {
 public:
  useCase(std::shared_ptr<plugin_service::Interface> service, std::string version)
      : pluginService(std::move(service)), version_(std::move(version)) {}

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
    auto document = pluginService->ParseJson(ctx, FieldsOf(request.ConnectFields));
    if (!document) {
      return base::Wrap(document.error(),
                        "module_use_case useCase CheckConnection ParseJson failed");
    }
    return {};
  }

  base::Result<pc::GetColumnsResponse> GetColumns(const base::Context& ctx,
                                                  const pc::GetColumnsRequest& request) override {
    auto document = pluginService->ParseJson(ctx, FieldsOf(request.QueryFields));
    if (!document) {
      return base::Fail(
          base::Wrap(document.error(), "plugin_use_case useCase GetColumns ParseJson failed"));
    }
    const auto& names = document->Columns;
    const auto& types_of = document->FieldTypes;
    if (types_of.size() < names.size()) {
      return base::Fail(base::Error::Of(::tools::server_errors::ServiceError{
          .Type = ::tools::server_errors::kBadRequest,
          .Title = "Bad request",
          .Message = fmt::format("field_types has {} entries for {} columns", types_of.size(),
                                 names.size()),
          .HttpCode = 400}));
    }
    std::vector<types::ColumnInfo> columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // An unnamed column goes by its position, counted from 1.
      columns.push_back({.Name = names[i].empty() ? std::to_string(i + 1) : names[i],
                         .Path = std::to_string(i),
                         .Type = types_of[i],
                         .BaseType = pluginService->DetectBaseType(types_of[i])});
    }
    return pc::GetColumnsResponse{.Columns = std::move(columns), .ProgressType = std::nullopt};
  }

  std::unique_ptr<LoadStream> LoadData(const base::Context& ctx,
                                       const pc::LoadDataRequest& request) override {
    return std::make_unique<LoadStream>(
        ctx, [service = pluginService, request](const base::Context& task_ctx,
                                                base::Channel<LoadEvent>& events) {
          read(*service, task_ctx, request, events);
        });
  }

 private:
  // The reader: checks the document whole, then hands its rows over in batches of `Limit`, the
  // last one marked complete. Ends at once when `ctx` ends.
  static void read(plugin_service::Interface& service, const base::Context& ctx,
                   const pc::LoadDataRequest& request, base::Channel<LoadEvent>& events) {
    auto document = service.ParseJson(ctx, FieldsOf(request.QueryFields));
    if (!document) {
      (void)events.Send(
          ctx, base::Wrap(document.error(), "plugin_use_case useCase read ParseJson failed"));
      return;
    }
    plugin_service::RowBuilder rows(request.Columns ? *request.Columns
                                                    : std::vector<types::ColumnInfo>{});
    std::string batch = "[";
    std::int64_t count = 0;
    const auto send = [&](bool complete) {
      batch += ']';
      if (ctx.Done()) {
        (void)events.Send(ctx, base::Wrap(base::Error::New("context done"),
                                          "module_use_case useCase read sendData failed"));
        return false;
      }
      pc::DataChunk chunk{.Data = pc::DataType::Encoded(std::move(batch)),
                          .Progress = 0,
                          .Total = 0,
                          .Complete = complete,
                          .Error = ""};
      batch.clear();
      batch.push_back('[');
      count = 0;
      return events.Send(ctx, std::move(chunk));
    };
    bool handed_over = true;
    document->ForEachItem([&](std::string_view item) {
      if (ctx.Done()) {
        handed_over = false;
        return false;
      }
      if (count > 0) batch += ',';
      rows.AppendRow(item, batch);
      if (++count == request.Limit) handed_over = send(false);
      return handed_over;
    });
    if (handed_over) (void)send(true);
  }

  const std::shared_ptr<plugin_service::Interface> pluginService;
  const std::string version_;
};

}  // namespace

std::shared_ptr<::internal::plugin_use_case::Interface> NewUseCase(
    std::shared_ptr<plugin_service::Interface> plugin_service, std::string version) {
  if (!plugin_service) throw std::invalid_argument("is nil!");
  return std::make_shared<useCase>(std::move(plugin_service), std::move(version));
}

}  // namespace internal::file_json::plugin_use_case
