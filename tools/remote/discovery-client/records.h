/*
 * Plain data passed between the client and the registry, with tables at the end that pair each
 * JSON key with a member. The types nest: a registration request or a registry entry holds a role
 * model, which holds groups, which hold rights, and each of these levels has its own table. Config
 * and RequestList have no table here.
 */
#pragma once

// What the discovery client sends to the registry and reads back from it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/form_fields.h"

namespace tools::remote::discovery_client {

// The kind of a module ("plugin_file").
using ModuleType = std::string;

// This module as the registry shall know it.
struct Config {
  // Every member defaults to empty, so a caller can name just the ones it needs, as in
  // Config{.DiscoveryAddress = url}.
  std::string FrontURL = {};  // the module's user interface; empty when it has none
  std::string BackURL = {};   // where other modules call its API
  std::string Name = {};      // module key
  std::string DisplayName = {};
  ModuleType Type = {};
  std::string DiscoveryAddress = {};  // base URL of the discovery service
  std::string Version = {};
};

// One right inside a RoleModelGroup. Its name is a list of LabelLanguage entries, not a single
// string.
struct RoleModelRight {
  std::vector<types::LabelLanguage> Name = {};
  std::int64_t Code = 0;
};

struct RoleModelGroup {
  std::vector<types::LabelLanguage> Name = {};
  std::vector<RoleModelRight> Rights = {};
  // A code of its own beside those in Rights; zero unless set.
  std::int64_t FullAccessRightCode = 0;
};

// A module's model of roles and rights.
struct RoleModel {
  std::vector<types::LabelLanguage> Name = {};
  std::vector<RoleModelGroup> Groups = {};
  // These three lists hold codes of the same integer type as RoleModelRight::Code. Nothing in this
  // type checks that a listed code occurs in Groups.
  std::vector<std::int64_t> DefaultAdministratorCodes = {};
  std::vector<std::int64_t> DefaultAnalyticCodes = {};
  std::vector<std::int64_t> DefaultUserCodes = {};
  bool ModuleAccess = false;
};

// The registration body.
struct Request {
  std::string FrontURL = {};
  std::string BackURL = {};
  std::string Version = {};
  std::string Name = {};
  std::string DisplayName = {};
  ModuleType Type = {};
  // The type is written with its namespace because the member has the same name and would
  // otherwise hide it within the struct. Being optional, it keeps "no model" apart from a model
  // with empty lists.
  std::optional<discovery_client::RoleModel> RoleModel = {};  // left out of the body when absent
};

// The registration answer.
struct Response {
  // A number, although the key is "uuid": a textual UUID does not fit this member.
  std::uint64_t UUID = 0;  // the registration identifier
};

// One registry entry.
struct ResponseDiscovery {
  std::uint64_t ID = 0;
  std::string FrontURL = {};
  std::string BackURL = {};
  std::string Version = {};
  std::string Name = {};
  std::string DisplayName = {};
  ModuleType Type = {};
  bool Status = false;
  // Not optional, unlike in Request, so this type cannot tell an entry without a model from one
  // with an empty model.
  discovery_client::RoleModel RoleModel = {};
  // Kept as text and not parsed; comparing it as a time needs parsing first.
  std::string CreateDate = {};  // RFC 3339, as the registry wrote it
  std::string UpdateDate = {};
};

// Total is a number sent by the registry, not derived from Rows.size().
struct ResponseDiscoveryList {
  std::vector<ResponseDiscovery> Rows = {};
  std::int64_t Total = 0;
};

// A page of the registry: zero and empty members are not asked for.
struct RequestList {
  // Zero doubles as "not set", so a Limit of 0 cannot ask for a page without rows.
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
  std::string OrderBy = {};
  std::string OrderDirection = {};
  std::vector<ModuleType> Type = {};
  // Optional because false is a filter in its own right: it asks for modules without a front URL,
  // while an absent value does not filter.
  std::optional<bool> HasFrontUrl = {};
};

}  // namespace tools::remote::discovery_client

namespace base {

// The tables specialise a template of namespace base and so have to stand in that namespace. The
// quoted keys are the wire format: a member can be renamed freely, but a changed key no longer
// matches what the registry sends or expects.
template <>
struct JsonFields<tools::remote::discovery_client::RoleModelRight> {
  using T = tools::remote::discovery_client::RoleModelRight;
  static constexpr auto kFields = std::tuple{Field{"name", &T::Name}, Field{"code", &T::Code}};
};

template <>
struct JsonFields<tools::remote::discovery_client::RoleModelGroup> {
  using T = tools::remote::discovery_client::RoleModelGroup;
  // The "rights" entry is a vector of RoleModelRight, whose own table stands above.
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Name}, Field{"rights", &T::Rights},
                 Field{"full_access_right_code", &T::FullAccessRightCode}};
};

template <>
struct JsonFields<tools::remote::discovery_client::RoleModel> {
  using T = tools::remote::discovery_client::RoleModel;
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Name},
                 Field{"groups", &T::Groups},
                 Field{"default_administrator_codes", &T::DefaultAdministratorCodes},
                 Field{"default_analytic_codes", &T::DefaultAnalyticCodes},
                 Field{"default_user_codes", &T::DefaultUserCodes},
                 Field{"module_access", &T::ModuleAccess}};
};

template <>
struct JsonFields<tools::remote::discovery_client::Request> {
  using T = tools::remote::discovery_client::Request;
  // Only role_model is marked to be left out when empty; the other entries carry no such mark, so
  // an empty front_url is still part of the body.
  static constexpr auto kFields = std::tuple{Field{"front_url", &T::FrontURL},
                                             Field{"back_url", &T::BackURL},
                                             Field{"version", &T::Version},
                                             Field{"name", &T::Name},
                                             Field{"display_name", &T::DisplayName},
                                             Field{"type", &T::Type},
                                             Field{"role_model", &T::RoleModel, Omit::kWhenEmpty}};
};

template <>
struct JsonFields<tools::remote::discovery_client::Response> {
  using T = tools::remote::discovery_client::Response;
  static constexpr auto kFields = std::tuple{Field{"uuid", &T::UUID}};
};

template <>
struct JsonFields<tools::remote::discovery_client::ResponseDiscovery> {
  using T = tools::remote::discovery_client::ResponseDiscovery;
  // A member added to ResponseDiscovery also needs an entry here, or it keeps its default value
  // after reading.
  static constexpr auto kFields = std::tuple{Field{"id", &T::ID},
                                             Field{"front_url", &T::FrontURL},
                                             Field{"back_url", &T::BackURL},
                                             Field{"version", &T::Version},
                                             Field{"name", &T::Name},
                                             Field{"display_name", &T::DisplayName},
                                             Field{"type", &T::Type},
                                             Field{"status", &T::Status},
                                             Field{"role_model", &T::RoleModel},
                                             Field{"create_date", &T::CreateDate},
                                             Field{"update_date", &T::UpdateDate}};
};

template <>
struct JsonFields<tools::remote::discovery_client::ResponseDiscoveryList> {
  using T = tools::remote::discovery_client::ResponseDiscoveryList;
  // Each element of "rows" is read through the ResponseDiscovery table above.
  static constexpr auto kFields = std::tuple{Field{"rows", &T::Rows}, Field{"total", &T::Total}};
};

}  // namespace base
