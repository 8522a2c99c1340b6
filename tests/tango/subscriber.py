# SPDX-License-Identifier: MIT
"""One subscriber process: python3 subscriber.py DEVICE_NAME. Subscribes to the change events of
Position, prints "ready", and when its standard input ends prints the values received, one a
line."""

import sys

import tango

device = tango.DeviceProxy(sys.argv[1])
values = []


def received(event):
    if not event.err and event.attr_value is not None:
        values.append(event.attr_value.value)


device.subscribe_event("Position", tango.EventType.CHANGE_EVENT, received)
print("ready", flush=True)
sys.stdin.read()
for value in values:
    print(value)
