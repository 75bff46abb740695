/*
 * Translates message properties in both directions between Publishing and the rabbitmq-c struct,
 * whose flag bits say which fields are present. On the way out a flag is set only for a field with
 * a value, so empty and zero mean absent; on the way in only flagged fields are read. The outgoing
 * side points into the message, while the incoming side fills the message's own fields.
 */
#include "lib/amqp/properties.h"

#include <string>

namespace lib::amqp {
namespace {

// Flag and field are set together, since a field without its flag would not be encoded.
void SetText(amqp_basic_properties_t& properties, amqp_flags_t flag, amqp_bytes_t& field,
             const std::string& value) {
  if (value.empty()) return;
  properties._flags |= flag;
  field = BytesOf(value);
}

// An unflagged field leaves `value` as it was.
void CopyText(const amqp_basic_properties_t& properties, amqp_flags_t flag,
              const amqp_bytes_t& field, std::string& value) {
  if ((properties._flags & flag) != 0) value = TextOf(field);
}

}  // namespace

// `headers_` is declared before `properties_` and lives as long as it, so the header table that
// the properties refer to stays valid for the life of the view.
PropertiesView::PropertiesView(const Publishing& message) : headers_(message.Headers) {
  amqp_basic_properties_t& p = properties_;
  SetText(p, AMQP_BASIC_CONTENT_TYPE_FLAG, p.content_type, message.ContentType);
  SetText(p, AMQP_BASIC_CONTENT_ENCODING_FLAG, p.content_encoding, message.ContentEncoding);
  if (!message.Headers.empty()) {
    p._flags |= AMQP_BASIC_HEADERS_FLAG;
    p.headers = headers_.Get();
  }
  if (message.DeliveryMode != 0) {
    p._flags |= AMQP_BASIC_DELIVERY_MODE_FLAG;
    p.delivery_mode = message.DeliveryMode;
  }
  // Priority 0 is left out, which RabbitMQ treats the same as a priority of 0.
  if (message.Priority != 0) {
    p._flags |= AMQP_BASIC_PRIORITY_FLAG;
    p.priority = message.Priority;
  }
  SetText(p, AMQP_BASIC_CORRELATION_ID_FLAG, p.correlation_id, message.CorrelationId);
  SetText(p, AMQP_BASIC_REPLY_TO_FLAG, p.reply_to, message.ReplyTo);
  SetText(p, AMQP_BASIC_EXPIRATION_FLAG, p.expiration, message.Expiration);
  SetText(p, AMQP_BASIC_MESSAGE_ID_FLAG, p.message_id, message.MessageId);
  // Zero means no timestamp, so the epoch itself cannot be sent.
  if (message.Timestamp != 0) {
    p._flags |= AMQP_BASIC_TIMESTAMP_FLAG;
    p.timestamp = message.Timestamp;
  }
  SetText(p, AMQP_BASIC_TYPE_FLAG, p.type, message.Type);
  SetText(p, AMQP_BASIC_USER_ID_FLAG, p.user_id, message.UserId);
  SetText(p, AMQP_BASIC_APP_ID_FLAG, p.app_id, message.AppId);
}

// A message that is reused keeps its earlier values wherever a flag is missing, so pass a fresh
// one to see absent properties as defaults. A text that arrives flagged but empty is not flagged
// again if the message is published onward.
void CopyProperties(const amqp_basic_properties_t& p, Publishing& message) {
  CopyText(p, AMQP_BASIC_CONTENT_TYPE_FLAG, p.content_type, message.ContentType);
  CopyText(p, AMQP_BASIC_CONTENT_ENCODING_FLAG, p.content_encoding, message.ContentEncoding);
  if ((p._flags & AMQP_BASIC_HEADERS_FLAG) != 0) message.Headers = CopyTable(p.headers);
  if ((p._flags & AMQP_BASIC_DELIVERY_MODE_FLAG) != 0) message.DeliveryMode = p.delivery_mode;
  if ((p._flags & AMQP_BASIC_PRIORITY_FLAG) != 0) message.Priority = p.priority;
  CopyText(p, AMQP_BASIC_CORRELATION_ID_FLAG, p.correlation_id, message.CorrelationId);
  CopyText(p, AMQP_BASIC_REPLY_TO_FLAG, p.reply_to, message.ReplyTo);
  CopyText(p, AMQP_BASIC_EXPIRATION_FLAG, p.expiration, message.Expiration);
  CopyText(p, AMQP_BASIC_MESSAGE_ID_FLAG, p.message_id, message.MessageId);
  if ((p._flags & AMQP_BASIC_TIMESTAMP_FLAG) != 0) message.Timestamp = p.timestamp;
  CopyText(p, AMQP_BASIC_TYPE_FLAG, p.type, message.Type);
  CopyText(p, AMQP_BASIC_USER_ID_FLAG, p.user_id, message.UserId);
  CopyText(p, AMQP_BASIC_APP_ID_FLAG, p.app_id, message.AppId);
}

}  // namespace lib::amqp
