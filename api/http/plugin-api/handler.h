#pragma once

// The one implementation of Handler, private to this package; its operations are defined in
// handler.cpp, capabilities.cpp and load_data.cpp.

#include <memory>

#include "api/http/plugin-api/plugin_api.h"

namespace api::http::plugin_api {

class handler final : public Handler {
 public:
  handler(std::shared_ptr<internal::service_tools::rest_service::Service> rest_service,
          std::shared_ptr<internal::plugin_use_case::Interface> plugin_use_case);

  void Info(lib::http::Context& c) override;
  void GetColumns(lib::http::Context& c) override;
  void CheckConnection(lib::http::Context& c) override;
  void LoadDataMiddleware(lib::http::Context& c) override;
  void LoadData(lib::http::Context& c) override;
  void DatasetList(lib::http::Context& c) override;
  void DatasetTable(lib::http::Context& c) override;
  void GetRows(lib::http::Context& c) override;
  void GetDsn(lib::http::Context& c) override;
  void Aggregate(lib::http::Context& c) override;
  void CountAggregate(lib::http::Context& c) override;
  void TableList(lib::http::Context& c) override;
  void AggregateFuncsImplemented(lib::http::Context& c) override;

 private:
  const std::shared_ptr<internal::service_tools::rest_service::Service> restService;
  const std::shared_ptr<internal::plugin_use_case::Interface> pluginUseCase;
};

}  // namespace api::http::plugin_api
