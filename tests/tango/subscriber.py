# SPDX-License-Identifier: MIT
"""One subscriber process: python3 subscriber.py DEVICE_NAME SECONDS. Subscribes to the change
events of Position, prints "ready", and after SECONDS prints the values received, one a line."""

import sys
import time

import tango

device = tango.DeviceProxy(sys.argv[1])
values = []


def received(event):
    if not event.err and event.attr_value is not None:
        values.append(event.attr_value.value)


device.subscribe_event("Position", tango.EventType.CHANGE_EVENT, received)
print("ready", flush=True)
time.sleep(float(sys.argv[2]))
for value in values:
    print(value)
