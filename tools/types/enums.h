#pragma once

// Enumerations of the plugin protocol. Integer enumerations are scoped enums over their wire type,
// so every number the platform sends reads back unchanged, named or not; string enumerations are
// plain text with named constants, so unknown texts pass through as well.

#include <cstdint>
#include <string>
#include <string_view>

namespace tools::types {

// The base type of a column as the platform understands it.
enum class ColumnType : std::int64_t {};
inline constexpr ColumnType ColumnTypeString{0};
inline constexpr ColumnType ColumnTypeNumber{1};
inline constexpr ColumnType ColumnTypeDate{2};
inline constexpr ColumnType ColumnTypeBoolean{3};

// "int", "timestamp" or "bool" for the number, date and boolean types; "string" for every other
// value.
std::string_view ToString(ColumnType type);

// The unit in which a dataset's load progress is counted.
enum class ProgressType : std::int8_t {};
inline constexpr ProgressType ProgressTypeBytes{1};
inline constexpr ProgressType ProgressTypeRows{2};

enum class SortOrder : std::int8_t {};
inline constexpr SortOrder SortOrderAsc{1};
inline constexpr SortOrder SortOrderDesc{2};

// How the platform's front end presents a plugin's query form.
enum class PluginQueryView : std::int64_t {};
inline constexpr PluginQueryView PluginQueryViewFields{0};
inline constexpr PluginQueryView PluginQueryViewFile{1};
inline constexpr PluginQueryView PluginQueryViewList{2};
inline constexpr PluginQueryView PluginQueryViewMultiList{3};
inline constexpr PluginQueryView PluginQueryViewPaginatedList{4};
inline constexpr PluginQueryView PluginQueryViewTable{5};

// What the front end shows in its Type column for a plugin.
using PluginType = std::string;
inline constexpr std::string_view PluginTypeSource = "source";
inline constexpr std::string_view PluginTypeDataset = "dataset";
inline constexpr std::string_view PluginTypeDataReader = "reader";

// A file kind that a file field accepts.
using PluginFileType = std::string;
inline constexpr std::string_view PluginFileTypeJson = ".json";

using PluginStatus = bool;

// The database driver that the platform's cache uses for a source's data.
using SourceType = std::string;
inline constexpr std::string_view SourceTypeXLS = "xls";
inline constexpr std::string_view SourceTypeXML = "xml";
inline constexpr std::string_view SourceTypeCSV = "csv";
inline constexpr std::string_view SourceTypeJSON = "json";
inline constexpr std::string_view SourceTypeMongo = "mongo";
inline constexpr std::string_view SourceTypeClickHouse = "clickhouse";
inline constexpr std::string_view SourceTypePostgres = "postgres";
inline constexpr std::string_view SourceTypeMySql = "mysql";
inline constexpr std::string_view SourceTypeSqlServer = "sqlserver";
inline constexpr std::string_view SourceTypeBigQuery = "bigquery";
inline constexpr std::string_view SourceTypeVertica = "vertica";
inline constexpr std::string_view SourceTypeMSSql = "mssql";
inline constexpr std::string_view SourceTypeOracle = "oracle";
inline constexpr std::string_view SourceTypeQuon = "quon";
inline constexpr std::string_view SourceTypeYDB = "ydb";

}  // namespace tools::types
