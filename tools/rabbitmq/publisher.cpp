#include "tools/rabbitmq/publisher.h"
