#pragma once

// What the plugin API asks of a data-source plugin: the four operations every plugin offers, and
// the capabilities only some have (a handler asks for one with dynamic_cast).

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "tools/remote/plugin-client/aggregate.h"
#include "tools/remote/plugin-client/columns.h"
#include "tools/remote/plugin-client/connect.h"
#include "tools/remote/plugin-client/datasets.h"
#include "tools/remote/plugin-client/info.h"
#include "tools/remote/plugin-client/load_data.h"
#include "tools/remote/plugin-client/rows.h"
#include "tools/remote/plugin-client/tables.h"

namespace internal::plugin_use_case {

namespace pc = ::tools::remote::plugin_client;

// One event of a load: a batch of rows (the last one marked complete), or the error that ends it.
using LoadEvent = std::variant<pc::DataChunk, base::Error>;

// The events of one load, handed over one at a time (unbuffered), and the task that produces them.
// Exactly one event ends the load: a complete chunk or an error; none does when the request's
// context ends first. The task ends with the request's context, or when the stream is destroyed,
// which waits for it.
class LoadStream {
 public:
  using Produce = std::function<void(const base::Context& ctx, base::Channel<LoadEvent>& events)>;

  LoadStream(const base::Context& ctx, Produce produce);
  ~LoadStream();
  LoadStream(const LoadStream&) = delete;
  LoadStream& operator=(const LoadStream&) = delete;

  base::Channel<LoadEvent>& Events() { return events_; }

 private:
  base::Channel<LoadEvent> events_{0};
  base::CancelFn cancel_;
  std::jthread task_;
};

class Interface {
 public:
  virtual ~Interface() = default;
  [[nodiscard]] virtual base::Error CheckConnection(const base::Context& ctx,
                                                    const pc::ConnectRequest& request) = 0;
  [[nodiscard]] virtual base::Result<pc::GetColumnsResponse> GetColumns(
      const base::Context& ctx, const pc::GetColumnsRequest& request) = 0;
  virtual pc::InfoResponse Info(const base::Context& ctx) = 0;
  // Starts the load at once; its events come through the stream.
  virtual std::unique_ptr<LoadStream> LoadData(const base::Context& ctx,
                                               const pc::LoadDataRequest& request) = 0;
};

class TabularSourceInterface : public virtual Interface {
 public:
  [[nodiscard]] virtual base::Result<pc::GetRowsResponse> GetRows(
      const base::Context& ctx, const pc::GetRowsRequest& request) = 0;
};

class ApiInterfaceList : public virtual Interface {
 public:
  [[nodiscard]] virtual base::Result<pc::DatasetListResponse> DatasetList(
      const base::Context& ctx, const pc::DatasetListRequest& request) = 0;
};

class ApiInterfaceTable : public virtual Interface {
 public:
  [[nodiscard]] virtual base::Result<pc::DatasetTableResponse> DatasetTable(
      const base::Context& ctx, const pc::DatasetTableRequest& request) = 0;
};

class DatabaseInterface : public virtual Interface {
 public:
  [[nodiscard]] virtual base::Result<pc::GetAggregateResponse> Aggregate(
      const base::Context& ctx, const pc::GetAggregateRequest& request) = 0;
  virtual std::vector<std::string> AggregateFuncsImplemented() = 0;
  [[nodiscard]] virtual base::Result<pc::CountAggregateResponse> CountAggregate(
      const base::Context& ctx, const pc::CountAggregateRequest& request) = 0;
  virtual pc::GetDSNResponse GetDsn(const pc::GetDSNRequest& request) = 0;
  [[nodiscard]] virtual base::Result<pc::TableListResponse> TableList(
      const pc::TableListRequest& request) = 0;
};

}  // namespace internal::plugin_use_case
