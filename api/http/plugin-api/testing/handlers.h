#pragma once

// Test doubles of the plugin use case and a request answered into memory, shared by this
// package's tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http/plugin-api/plugin_api.h"
#include "base/io.h"
#include "lib/http/testing/recorder.h"
#include "lib/trace/span.h"

namespace api::http::plugin_api::testing {

namespace pc = tools::remote::plugin_client;
namespace uc = ::internal::plugin_use_case;

inline constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";

// A request context inside a trace, as the tracing middleware leaves it.
inline base::Context ContextWithTrace() {
  const lib::trace::SpanContext remote(*lib::trace::TraceId::FromHex(kTraceId),
                                       *lib::trace::SpanId::FromHex("b7ad6b7169203331"),
                                       lib::trace::TraceFlags(1), {}, true);
  return lib::trace::ContextWithRemoteSpanContext(base::Context::Background(), remote);
}

// The first connection field's value, which the tests use to recognise a bound request.
template <class Request>
std::string FirstConnectValue(const Request& request) {
  return request.ConnectFields && !request.ConnectFields->empty()
             ? request.ConnectFields->front().Value
             : "";
}

// A load whose events a function gives, call by call; `ended` runs when the stream is destroyed.
class ScriptedLoad final : public uc::LoadStream {
 public:
  using NextEvent = std::function<std::optional<uc::LoadEvent>(const base::Context& ctx)>;
  ScriptedLoad(NextEvent next, std::function<void()> ended)
      : next_(std::move(next)), ended_(std::move(ended)) {}
  ~ScriptedLoad() override {
    if (ended_) ended_();
  }
  std::optional<uc::LoadEvent> Next(const base::Context& ctx) override {
    return next_ ? next_(ctx) : std::nullopt;
  }

 private:
  NextEvent next_;
  std::function<void()> ended_;
};

// A use case with the four operations only. Each records its call and answers what the test set.
class PlainUseCase : public virtual uc::Interface {
 public:
  base::Error CheckConnection(const base::Context&, const pc::ConnectRequest& request) override {
    calls.push_back("CheckConnection " + FirstConnectValue(request));
    return failure;
  }
  [[nodiscard]] base::Result<pc::GetColumnsResponse> GetColumns(
      const base::Context&, const pc::GetColumnsRequest& request) override {
    calls.push_back("GetColumns " + FirstConnectValue(request));
    if (failure) return base::Fail(failure);
    return columns;
  }
  pc::InfoResponse Info(const base::Context&) override {
    calls.push_back("Info");
    return info;
  }
  std::unique_ptr<uc::LoadStream> LoadData(const base::Context&,
                                           const pc::LoadDataRequest& request) override {
    calls.push_back("LoadData limit " + std::to_string(request.Limit));
    if (before_load) before_load();
    return std::make_unique<ScriptedLoad>(next_event, load_ended);
  }

  std::vector<std::string> calls;
  base::Error failure;  // what every operation that can fail returns
  pc::GetColumnsResponse columns;
  pc::InfoResponse info;
  std::function<void()> before_load;
  ScriptedLoad::NextEvent next_event;  // none: every call finds the request ended
  std::function<void()> load_ended;
};

// A use case with every capability besides.
class CapableUseCase final : public PlainUseCase,
                             public uc::TabularSourceInterface,
                             public uc::ApiInterfaceList,
                             public uc::ApiInterfaceTable,
                             public uc::DatabaseInterface {
 public:
  [[nodiscard]] base::Result<pc::GetRowsResponse> GetRows(
      const base::Context&, const pc::GetRowsRequest& request) override {
    return Answer("GetRows", request, [] {
      pc::GetRowsResponse rows;
      rows.Total = 3;
      return rows;
    });
  }
  [[nodiscard]] base::Result<pc::DatasetListResponse> DatasetList(
      const base::Context&, const pc::DatasetListRequest& request) override {
    return Answer("DatasetList", request, [] {
      pc::DatasetListResponse list;
      list.Total = 1;
      return list;
    });
  }
  [[nodiscard]] base::Result<pc::DatasetTableResponse> DatasetTable(
      const base::Context&, const pc::DatasetTableRequest& request) override {
    return Answer("DatasetTable", request, [] {
      pc::DatasetTableResponse table;
      table.Total = 2;
      return table;
    });
  }
  [[nodiscard]] base::Result<pc::GetAggregateResponse> Aggregate(
      const base::Context&, const pc::GetAggregateRequest& request) override {
    return Answer("Aggregate", request, [] {
      return pc::GetAggregateResponse{.Rows = std::vector<tools::types::DataItem>{{{"sum", 4}}}};
    });
  }
  std::vector<std::string> AggregateFuncsImplemented() override {
    calls.push_back("AggregateFuncsImplemented");
    return {"sum", "count"};
  }
  [[nodiscard]] base::Result<pc::CountAggregateResponse> CountAggregate(
      const base::Context&, const pc::CountAggregateRequest& request) override {
    return Answer("CountAggregate", request, [] { return pc::CountAggregateResponse{.Total = 5}; });
  }
  pc::GetDSNResponse GetDsn(const pc::GetDSNRequest& request) override {
    calls.push_back("GetDsn " + FirstConnectValue(request));
    return pc::GetDSNResponse{.DSN = "json://a"};
  }
  [[nodiscard]] base::Result<pc::TableListResponse> TableList(
      const pc::TableListRequest& request) override {
    return Answer("TableList", request, [] {
      pc::TableListResponse tables;
      tables.Count = 6;
      return tables;
    });
  }

 private:
  template <class Request, class Make>
  auto Answer(const std::string& name, const Request& request, const Make& make)
      -> base::Result<decltype(make())> {
    calls.push_back(name + " " + FirstConnectValue(request));
    if (failure) return base::Fail(failure);
    return make();
  }
};

// A request body that remembers whether anyone read it.
class WatchedBody final : public base::Reader {
 public:
  explicit WatchedBody(std::string data) : data_(std::move(data)) {}
  [[nodiscard]] base::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    read = true;
    return data_.Read(buffer, size);
  }
  bool read = false;

 private:
  base::StringReader data_;
};

// One POST request as a handler sees it, answered into memory.
struct Call {
  explicit Call(std::string body, base::Context ctx = ContextWithTrace())
      : body_source(std::move(body)), c(request, recorder, std::move(ctx)) {
    request.method = "POST";
    request.SetBody(&body_source);
  }

  lib::http::Request request;
  WatchedBody body_source;
  lib::http::testing::FlushRecorder recorder;
  lib::http::Context c;
};

}  // namespace api::http::plugin_api::testing
