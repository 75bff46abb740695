/*
 * Converts field tables in both directions. Outgoing, TableView builds an array of entries whose
 * keys and strings still point into the caller's Table, and Get hands that array to rabbitmq-c.
 * Incoming, CopyTable copies each value it can represent, so the result outlives the connection's
 * buffers.
 */
#include "lib/amqp/table.h"

#include <type_traits>

namespace lib::amqp {
namespace {

// The last branch takes the text alternative and stores a pointer to its characters. `value` must
// therefore be the caller's own object and not a temporary copy.
amqp_field_value_t FieldOf(const FieldValue& value) {
  amqp_field_value_t field{};
  std::visit(
      [&field](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          field.kind = AMQP_FIELD_KIND_BOOLEAN;
          field.value.boolean = v ? 1 : 0;
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          field.kind = AMQP_FIELD_KIND_I32;
          field.value.i32 = v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          field.kind = AMQP_FIELD_KIND_I64;
          field.value.i64 = v;
        } else if constexpr (std::is_same_v<T, double>) {
          field.kind = AMQP_FIELD_KIND_F64;
          field.value.f64 = v;
        } else {
          field.kind = AMQP_FIELD_KIND_UTF8;
          field.value.bytes = BytesOf(v);
        }
      },
      value);
  return field;
}

std::optional<FieldValue> ValueOf(const amqp_field_value_t& field) {
  switch (field.kind) {
    case AMQP_FIELD_KIND_BOOLEAN:
      return FieldValue(field.value.boolean != 0);
    case AMQP_FIELD_KIND_I8:
      return FieldValue(std::int64_t{field.value.i8});
    case AMQP_FIELD_KIND_U8:
      return FieldValue(std::int64_t{field.value.u8});
    case AMQP_FIELD_KIND_I16:
      return FieldValue(std::int64_t{field.value.i16});
    case AMQP_FIELD_KIND_U16:
      return FieldValue(std::int64_t{field.value.u16});
    case AMQP_FIELD_KIND_I32:
      return FieldValue(field.value.i32);
    case AMQP_FIELD_KIND_U32:
      return FieldValue(std::int64_t{field.value.u32});
    case AMQP_FIELD_KIND_I64:
      return FieldValue(field.value.i64);
    case AMQP_FIELD_KIND_U64:
    case AMQP_FIELD_KIND_TIMESTAMP:
      // Values above the int64 maximum wrap to negative: 18446744073709551615 becomes -1.
      return FieldValue(static_cast<std::int64_t>(field.value.u64));
    case AMQP_FIELD_KIND_F32:
      return FieldValue(double{field.value.f32});
    case AMQP_FIELD_KIND_F64:
      return FieldValue(field.value.f64);
    case AMQP_FIELD_KIND_UTF8:
    case AMQP_FIELD_KIND_BYTES:
      return FieldValue(TextOf(field.value.bytes));
    default:
      return std::nullopt;
  }
}

}  // namespace

// The const_cast is there because amqp_bytes_t has no const form; the bytes must not be written
// through it.
amqp_bytes_t BytesOf(const std::string& text) {
  return amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
}

std::string TextOf(amqp_bytes_t bytes) {
  // An empty amqp_bytes_t may hold a null pointer, which must not reach the string constructor.
  if (bytes.len == 0) return {};
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

TableView::TableView(const Table& table) {
  entries_.reserve(table.size());
  for (const auto& [key, value] : table) {
    entries_.push_back(amqp_table_entry_t{BytesOf(key), FieldOf(value)});
  }
}

// The result points into entries_, so it is valid only as long as this TableView.
amqp_table_t TableView::Get() const {
  return amqp_table_t{static_cast<int>(entries_.size()),
                      const_cast<amqp_table_entry_t*>(entries_.data())};
}

Table CopyTable(const amqp_table_t& table) {
  Table copy;
  for (int i = 0; i < table.num_entries; ++i) {
    const amqp_table_entry_t& entry = table.entries[i];
    if (auto value = ValueOf(entry.value)) copy.emplace(TextOf(entry.key), std::move(*value));
  }
  return copy;
}

}  // namespace lib::amqp
