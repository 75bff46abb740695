#pragma once

// Message properties between Publishing and rabbitmq-c's amqp_basic_properties_t.

#include <amqp.h>

#include "lib/amqp/amqp.h"
#include "lib/amqp/table.h"

namespace lib::amqp {

// The properties of `message` that are set (non-empty texts, non-zero numbers, a non-empty header
// table); a message without any sends flags 0. Points into `message`, which must outlive it.
class PropertiesView {
 public:
  explicit PropertiesView(const Publishing& message);
  PropertiesView(const PropertiesView&) = delete;
  PropertiesView& operator=(const PropertiesView&) = delete;

  const amqp_basic_properties_t* Get() const { return &properties_; }

 private:
  TableView headers_;
  amqp_basic_properties_t properties_{};
};

// Copies the flagged properties into `message` (its body is left alone).
void CopyProperties(const amqp_basic_properties_t& properties, Publishing& message);

}  // namespace lib::amqp
