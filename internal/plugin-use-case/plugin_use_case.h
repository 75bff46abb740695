#pragma once

// What the plugin API asks of a data-source plugin: the four operations every plugin offers, and
// the capabilities only some have (a handler asks for one with dynamic_cast).

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

namespace pc = tools::remote::plugin_client;

// The first rows of a batch that is still being read, for a batch too large to be held whole
// (a large `limit`): the text of its rows list so far, from its '[' or from after the rows of the
// part before, ending after a row. The batch's chunk that follows holds the rest of the list.
struct BatchPart {
  std::string rows;
};

// One event of a load: a batch of rows (the last one marked complete), a part of one, or the
// error that ends the load.
using LoadEvent = std::variant<pc::DataChunk, BatchPart, base::Error>;

// The events of one load, produced on the thread that takes them, one at a time, so that a load
// holds no thread of its own. Exactly one event ends the load: a complete chunk or an error; none
// does when the request's context ends first.
class LoadStream {
 public:
  virtual ~LoadStream() = default;
  // Runs the load on to its next event; nullopt once `ctx` has ended. Not called again after an
  // event that ends the load.
  virtual std::optional<LoadEvent> Next(const base::Context& ctx) = 0;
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
