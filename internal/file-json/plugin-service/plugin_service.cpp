#include "internal/file-json/plugin-service/plugin_service.h"

#include <stdexcept>
#include <string>

#include "base/ascii.h"
#include "internal/file-json/plugin-service/document_load.h"
#include "tools/server-errors/server_errors.h"

namespace internal::file_json::plugin_service {
namespace {

namespace types = ::tools::types;

class pluginService final : public Interface {
 public:
  explicit pluginService(std::shared_ptr<::tools::remote::storage_client::Interface> storage_client)
      : storageClient(std::move(storage_client)) {}

  base::Result<JSONScheme> ParseJson(const base::Context& ctx,
                                     const std::vector<types::FieldValue>& fields) override {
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
    DocumentLoad document;
    auto size = document.Read(*file->Body, file->Length);
    (void)file->Body->Close();
    if (!size) {
      return base::Fail(
          base::Wrap(size.error(), "plugin_service pluginService MakeReader ReadAll failed"));
    }
    if (*size == 0) {
      return base::Fail(base::Error::Of(
          ::tools::server_errors::ServiceError{.Type = ::tools::server_errors::kBadRequest,
                                               .Title = "Bad request",
                                               .Message = "byteValue len is 0",
                                               .HttpCode = 400,
                                               .SourceError = base::Error::New("file is empty")}));
    }
    auto scheme = document.Decode();
    if (!scheme) {
      return base::Fail(
          base::Wrap(scheme.error(), "plugin_service pluginService MakeReader Unmarshal failed"));
    }
    return scheme;
  }

  types::ColumnType DetectBaseType(std::string_view type_name) override {
    static constexpr std::pair<types::ColumnType, std::string_view> kLists[] = {
        {types::ColumnTypeNumber, "number|int|serial|double|float|decimal|numeric|money|real"},
        {types::ColumnTypeDate, "date|timestamp"},
        {types::ColumnTypeBoolean, "boolean|bool|bit"},
    };
    const std::string name = base::ToLowerAscii(type_name);
    for (const auto& [type, substrings] : kLists) {
      std::string_view rest = substrings;
      while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        if (name.find(rest.substr(0, bar)) != std::string::npos) return type;
        rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
      }
    }
    return types::ColumnTypeString;
  }

 private:
  const std::shared_ptr<::tools::remote::storage_client::Interface> storageClient;
};

}  // namespace

std::shared_ptr<Interface> NewPluginService(
    std::shared_ptr<::tools::remote::storage_client::Interface> storage_client) {
  if (!storage_client) throw std::invalid_argument("is nil!");
  return std::make_shared<pluginService>(std::move(storage_client));
}

}  // namespace internal::file_json::plugin_service
