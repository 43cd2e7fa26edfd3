"""A second engine in the session: joins the session server on 127.0.0.1,
says so in the file READY, and runs its frames until its room screen
follows the shared picture named NAME, then writes what it saw as JSON to
OUT and leaves the session.

Usage: velmora script card_share_viewer.py UDP_PORT TCP_BASE TCP_FIRST NAME READY OUT
"""
import json
import sys
import time

import korvane

udp, tcp, first = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
name, ready, out = sys.argv[4], sys.argv[5], sys.argv[6]
config = korvane.ConfigManager
config.SetIntVariable("serverUDPPort", udp)
config.SetIntVariable("serverTCPBasePort", tcp)
config.SetIntVariable("clientTCPFirstPort", first)
config.SetIntVariable("clientTCPLastPort", first + 2)
core = driver.GetApp().GetCore()
client = core.GetMultiplayerClient()
client.Init()
server = korvane.ServerInfo()
server.address = 0x7F000001
client.Connect(server, "")
files = core.GetSupplementalFileManager()

seen = {"joined": False, "shown": "", "followed": False}
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    driver.Update()
    time.sleep(0.01)
    me = client.GetUserId()
    others = [u for u in range(32) if client.GetClientSlots() >> u & 1 and u != me]
    if me >= 0 and others and not seen["joined"]:
        seen["joined"] = True
        seen["state"] = client.GetState()
        open(ready, "w").close()
    seen["shown"] = files.GetDisplayImageName()
    if seen["shown"] == name:
        seen["followed"] = True
        break
json.dump(seen, open(out, "w"))
client.Disconnect()
sys.exit(0 if seen["followed"] else 1)
