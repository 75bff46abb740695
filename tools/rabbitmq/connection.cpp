#include "tools/rabbitmq/connection.h"
