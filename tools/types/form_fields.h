#pragma once

// The form fields a plugin asks the platform to show, and the values the platform sends back.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "tools/types/enums.h"

namespace tools::types {

// One translated text.
struct LabelLanguage {
  std::string Region;  // language code, such as "ru"
  std::string Value;
};

// One named value that the platform fills in a connection or query form.
struct FieldValue {
  std::string Name = {};
  std::string Value = {};
  std::optional<std::vector<std::string>> MultiValue = {};
};

// One validation rule of a form field.
struct FieldValidation {
  std::string Type;
  std::string Value;
};

// How the front end renders one variable: Output is the JavaScript source of the rendering
// function.
struct StringFormatParameter {
  std::string Name;
  std::string Output;
};

// One form field; its value comes back in a FieldValue named Name.
struct FieldInfo {
  std::optional<std::vector<LabelLanguage>> Labels;
  std::optional<std::vector<LabelLanguage>> Placeholder;
  std::optional<std::vector<LabelLanguage>> Help;
  std::optional<std::vector<StringFormatParameter>> StringFormatParameters;
  std::string Type;
  std::string Name;
  std::string Value;
  std::optional<std::vector<std::string>> MultiValue;
  std::optional<std::vector<PluginFileType>> FileType;
  std::optional<std::vector<FieldValidation>> Validation;
  bool KeepSecure = false;
};

// Extra connection fields for the data-source type named DatasourceTypeName.
struct AdditionalFieldInfo {
  std::string DatasourceTypeName;
  std::optional<std::vector<FieldInfo>> ConnectFields;
};

// One kind of data source that a plugin offers; a non-empty Title replaces the displayed name.
struct DatasourceType {
  std::string Name;
  std::string LogoLink;
  std::string Title;
  std::optional<std::vector<LabelLanguage>> Translation;
};

}  // namespace tools::types

namespace base {

template <>
struct JsonFields<tools::types::LabelLanguage> {
  using T = tools::types::LabelLanguage;
  static constexpr auto kFields =
      std::tuple{Field{"region", &T::Region}, Field{"value", &T::Value}};
};

template <>
struct JsonFields<tools::types::FieldValue> {
  using T = tools::types::FieldValue;
  static constexpr auto kFields = std::tuple{Field{"name", &T::Name}, Field{"value", &T::Value},
                                             Field{"multi_value", &T::MultiValue}};
};

template <>
struct JsonFields<tools::types::FieldValidation> {
  using T = tools::types::FieldValidation;
  static constexpr auto kFields = std::tuple{Field{"type", &T::Type}, Field{"value", &T::Value}};
};

template <>
struct JsonFields<tools::types::StringFormatParameter> {
  using T = tools::types::StringFormatParameter;
  static constexpr auto kFields = std::tuple{Field{"name", &T::Name}, Field{"output", &T::Output}};
};

template <>
struct JsonFields<tools::types::FieldInfo> {
  using T = tools::types::FieldInfo;
  static constexpr auto kFields =
      std::tuple{Field{"labels", &T::Labels},
                 Field{"placeholder", &T::Placeholder},
                 Field{"help", &T::Help},
                 Field{"string_format_parameters", &T::StringFormatParameters},
                 Field{"type", &T::Type},
                 Field{"name", &T::Name},
                 Field{"value", &T::Value},
                 Field{"multi_value", &T::MultiValue},
                 Field{"file_type", &T::FileType},
                 Field{"validation", &T::Validation},
                 Field{"keep_secure", &T::KeepSecure}};
};

template <>
struct JsonFields<tools::types::AdditionalFieldInfo> {
  using T = tools::types::AdditionalFieldInfo;
  static constexpr auto kFields = std::tuple{Field{"datasource_type_name", &T::DatasourceTypeName},
                                             Field{"connect_fields", &T::ConnectFields}};
};

template <>
struct JsonFields<tools::types::DatasourceType> {
  using T = tools::types::DatasourceType;
  static constexpr auto kFields =
      std::tuple{Field{"name", &T::Name}, Field{"logo_link", &T::LogoLink},
                 Field{"title", &T::Title}, Field{"translation", &T::Translation}};
};

}  // namespace base
