"""Joins the coded session on 127.0.0.1 and publishes a head transform (and,
by role, the skybox or counting points), then waits until it sees the other
participant's values, and writes what it saw as JSON.

Usage: velmora script session_client.py ROLE UDP_PORT TCP_BASE TCP_FIRST CODE OUT
ROLE "a" publishes skybox 7, ROLE "b" three counting points.
"""
import json
import sys
import time

import korvane

role, udp, tcp, first, code, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    int(sys.argv[4]), sys.argv[5], sys.argv[6]
config = korvane.ConfigManager
config.SetIntVariable("serverUDPPort", udp)
config.SetIntVariable("serverTCPBasePort", tcp)
config.SetIntVariable("clientTCPFirstPort", first)
config.SetIntVariable("clientTCPLastPort", first + 2)
client = driver.GetApp().GetCore().GetMultiplayerClient()
client.Init()
server = korvane.ServerInfo()
server.address = 0x7F000001
server.accessCode = "*"
client.Connect(server, code)

mark = 11.0 if role == "a" else 22.0
head = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, mark, 2.0, 3.0, 1.0]
seen = {}
done_at = None
deadline = time.monotonic() + 180
while time.monotonic() < deadline:
    client.UpdateHeadTransform(head)
    if role == "a":
        client.UpdateSkyboxID(7)
    else:
        client.UpdateCountingPoints([1, 2, 3, 4, 5, 6, 7, 4, 8, 9, 10, 4])
    driver.Update()
    time.sleep(0.01)
    me = client.GetUserId()
    slots = client.GetClientSlots()
    others = [u for u in range(1, 32) if slots >> u & 1 and u != me]
    if me < 0 or not others:
        continue
    other = others[0]
    seen = {"user": me, "other": other,
            "otherHead": list(client.GetSeenHeadTransform(other)),
            "skybox": client.GetSeenSkyboxID(),
            "points": client.GetSeenCountingPointCount()}
    want = 22.0 if role == "a" else 11.0
    ok = seen["otherHead"][12] == want and seen["skybox"] == 7 and seen["points"] == 3
    if ok and done_at is None:
        done_at = time.monotonic()
    # Go on a while, so that the other participant sees this one too.
    if done_at is not None and time.monotonic() - done_at > 3:
        break
seen["seen"] = done_at is not None
json.dump(seen, open(out, "w"))
client.Disconnect()
