#pragma once

// Field tables between our Table and rabbitmq-c's amqp_table_t.

#include <amqp.h>

#include <vector>

#include "lib/amqp/amqp.h"

namespace lib::amqp {

// A view of a Table as rabbitmq-c wants it. It points into `table`, which must outlive it.
class TableView {
 public:
  explicit TableView(const Table& table);
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;

  amqp_table_t Get() const;

 private:
  std::vector<amqp_table_entry_t> entries_;
};

// A copy of an incoming table. Arrays, nested tables, decimals and voids are left out; narrower
// integers widen to int64 (32-bit signed ones stay int32), floats to double, byte arrays to text.
Table CopyTable(const amqp_table_t& table);

// A view of bytes owned by someone else, for rabbitmq-c's arguments.
amqp_bytes_t BytesOf(const std::string& text);
std::string TextOf(amqp_bytes_t bytes);

}  // namespace lib::amqp
