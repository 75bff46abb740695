#!/usr/bin/env python3
"""Counts the records shipped to the log exchange: binds a queue, prints "ready", then reads until
no record has come for QUIET seconds after at least one did, and prints
"<count> <seconds from the first record to the last>".

Usage: count.py PORT [QUIET]"""

import sys
import time

import pika

port = int(sys.argv[1])
quiet = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
connection = pika.BlockingConnection(pika.ConnectionParameters("127.0.0.1", port))
channel = connection.channel()
channel.exchange_declare("logstash", exchange_type="topic", durable=False)
queue = channel.queue_declare("", exclusive=True).method.queue
channel.queue_bind(queue, "logstash", routing_key="logstash.#")
channel.basic_qos(prefetch_count=1000)
print("ready", flush=True)

count, first, last = 0, None, None
for method, _, _ in channel.consume(queue, auto_ack=True, inactivity_timeout=quiet):
    if method is None:
        if count:
            break
        continue
    last = time.monotonic()
    first = first or last
    count += 1
print(count, f"{last - first:.3f}", flush=True)
